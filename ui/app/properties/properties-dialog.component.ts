import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { SelectionService } from '../canvas';
import { ExpandedPanelDialog, ToastService } from '../frame';
import { copyText } from '../settings';
import { CATEGORY_COLORS, WorkflowService, catalogEntryForKind, type NodeKind } from '../workflow';
import { dialogSubtitle, rawNodeData, wiringOf } from './logic';
import { PropertiesForm } from './properties-form.component';

/** The full view of the properties tab: a card with the node's wiring and raw data above the form in columns. */
@Component({
  selector: 'app-properties-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ExpandedPanelDialog, PropertiesForm],
  styleUrl: './properties-dialog.css',
  template: `
    <app-expanded-panel-dialog panelId="properties" title="Properties" width="min(1320px, 100%)" height="auto" [subtitle]="subtitle()">
      @if (node(); as node) {
        <div class="zelkor-props-card">
          <span class="zelkor-props-card__icon" [style.border-color]="color()" [style.color]="color()">
            <i [class]="node.icon" aria-hidden="true"></i>
          </span>
          <div class="zelkor-props-card__who">
            <div class="zelkor-props-card__name">{{ node.name }}</div>
            <div class="zelkor-props-card__kind" [style.color]="color()">{{ kindLabel() }}</div>
          </div>
          <button type="button" class="zelkor-props-card__id" title="Copy node id" (click)="copyId(node.id)">{{ node.id }}</button>
          <div class="zelkor-props-card__wiring">
            @for (side of sides(); track side.label) {
              <div>
                <span class="zelkor-props-card__side">{{ side.label }}</span>
                @for (n of side.neighbours; track $index) {
                  <button type="button" class="zelkor-props-card__neighbour" [title]="'Select ' + n.node.name" (click)="select(n.node.id)">
                    <i [class]="n.icon" aria-hidden="true"></i> {{ n.node.name }}
                  </button>
                } @empty {
                  <span class="zelkor-props-card__none">none</span>
                }
              </div>
            }
          </div>
          <button
            type="button"
            class="zelkor-props-card__json"
            title="Inspect the raw node data"
            [attr.aria-pressed]="showJson()"
            (click)="showJson.set(!showJson())"
          >
            JSON
          </button>
        </div>
        @if (showJson()) {
          <section class="zelkor-props-raw" aria-label="Raw node data">
            <div class="zelkor-props-raw__head">
              <span>Raw node data</span>
              <button type="button" title="Copy JSON to the clipboard" (click)="copyJson()">Copy</button>
            </div>
            <pre>{{ rawData() }}</pre>
          </section>
        }
      }
      <app-properties-form scope="dialog" layout="grid" [showHeader]="false" />
    </app-expanded-panel-dialog>
  `,
})
export class PropertiesDialog {
  private readonly selection = inject(SelectionService);
  private readonly workflows = inject(WorkflowService);
  private readonly toasts = inject(ToastService);

  readonly showJson = signal(false);
  readonly node = this.selection.selectedNode;
  readonly kindLabel = computed(() => {
    const node = this.node();
    return node ? (catalogEntryForKind(node.kind as NodeKind)?.label ?? node.kind) : '';
  });
  readonly color = computed(() => {
    const node = this.node();
    return node ? CATEGORY_COLORS[node.category] : '';
  });
  readonly subtitle = computed(() => dialogSubtitle(this.selection.selectedNodeIds().size, this.node(), this.kindLabel()));
  readonly sides = computed(() => {
    const node = this.node();
    const { inputs, outputs } = node ? wiringOf(this.workflows.graph(), node) : { inputs: [], outputs: [] };
    return [
      { label: 'Inputs', neighbours: inputs },
      { label: 'Outputs', neighbours: outputs },
    ];
  });
  readonly rawData = computed(() => {
    const node = this.node();
    return node ? rawNodeData(node) : '';
  });

  select(id: string): void {
    this.selection.selectNode(id);
  }

  async copyId(id: string): Promise<void> {
    await this.copy(id, id);
  }

  async copyJson(): Promise<void> {
    await this.copy(this.rawData(), 'Node data copied as JSON.');
  }

  private async copy(text: string, detail: string): Promise<void> {
    try {
      await copyText(text);
      this.toasts.show({ severity: 'success', summary: 'Copied', detail });
    } catch {
      this.toasts.show({ severity: 'error', summary: 'Could not copy', detail: 'Clipboard access was denied.' });
    }
  }
}
