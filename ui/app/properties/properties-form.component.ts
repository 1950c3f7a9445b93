import { ChangeDetectionStrategy, Component, computed, effect, inject, input, untracked } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Textarea } from 'primeng/textarea';
import { SelectionService } from '../canvas';
import { DecisionConfig } from '../decisions';
import { WorkflowService, catalogEntryForKind, type NodeKind } from '../workflow';
import { DataStepSection } from './data-step-section.component';
import { DataShapeSection } from './data-shape-section.component';
import { DeliveryConfig } from './delivery-config.component';
import { ExecuteWorkflowSection } from './execute-workflow-section.component';
import { PortalSection } from './portal-section.component';
import { ToolSection } from './tool-section.component';
import { ExpressionCheckService } from './expression-check.service';
import { FlowStepSection } from './flow-step-section.component';
import { PortListSection } from './port-list-section.component';
import { ScheduleSection } from './schedule-section.component';
import { WebhookSection } from './webhook-section.component';
import { sectionsFor, timeoutMinutesFrom } from './logic';
import { WorkflowValidationService } from './workflow-validation.service';
import { WorkflowVariables } from './workflow-variables.component';

/**
 * The inspector form: the selected node's identity and sections, or the workflow's own settings when nothing
 * is selected. It keeps no copy of the node: every field shows the store's value and writes each input back.
 */
@Component({
  selector: 'app-properties-form',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [
    FormsModule,
    InputNumber,
    InputText,
    Textarea,
    WorkflowVariables,
    DeliveryConfig,
    DecisionConfig,
    ScheduleSection,
    WebhookSection,
    PortListSection,
    FlowStepSection,
    DataStepSection,
    ToolSection,
    DataShapeSection,
    ExecuteWorkflowSection,
    PortalSection,
  ],
  providers: [ExpressionCheckService],
  styleUrl: './inspector.css',
  template: `
    @if (node(); as node) {
      <div class="zelkor-props" [class.zelkor-props--grid]="layout() === 'grid'">
        @if (showHeader()) {
          <div class="zelkor-props__head">
            <i [class]="node.icon" aria-hidden="true"></i>
            <span>{{ kindLabel() }}</span>
          </div>
        }
        @if (nodeCapabilityFindings().length > 0) {
          <div class="zelkor-props__findings" [class.zelkor-props__findings--warning]="onlyWarnings()" role="alert">
            @for (finding of nodeCapabilityFindings(); track $index) {
              <div class="zelkor-props__finding" [class.zelkor-props__finding--warning]="finding.severity === 'warning'">
                <i [class]="finding.severity === 'warning' ? 'ti ti-alert-triangle' : 'ti ti-alert-circle'" aria-hidden="true"></i>
                @if (finding.deployOnly) {
                  <span class="zelkor-props__tag">Deploy</span>
                }
                <span>{{ finding.message }}</span>
              </div>
            }
          </div>
        }
        <section class="zelkor-props__section">
          <label class="zelkor-props__label" [for]="scope() + '-prop-name'">Name</label>
          <input
            pInputText
            class="zelkor-props__input"
            [id]="scope() + '-prop-name'"
            [ngModel]="node.name"
            (ngModelChange)="rename($event)"
            [disabled]="readOnly()"
          />
          <label class="zelkor-props__label" [for]="scope() + '-prop-description'">Description</label>
          <textarea
            pTextarea
            rows="2"
            class="zelkor-props__input"
            [id]="scope() + '-prop-description'"
            [ngModel]="node.description ?? ''"
            (ngModelChange)="describe($event)"
            [disabled]="readOnly()"
          ></textarea>
        </section>
        @for (section of sections(); track section.id) {
          @switch (section.id) {
            @case ('schedule') {
              @defer {
                <section class="zelkor-props__section"><app-schedule-section [node]="node" [scope]="scope()" /></section>
              }
            }
            @case ('webhook') {
              @defer {
                <section class="zelkor-props__section"><app-webhook-section [node]="node" [scope]="scope()" /></section>
              }
            }
            @case ('port-list') {
              @defer {
                <section class="zelkor-props__section"><app-port-list-section [node]="node" /></section>
              }
            }
            @case ('approval-message') {
              @defer {
                <section class="zelkor-props__section">
                  <app-flow-step-section [node]="node" part="approval-message" [scope]="scope()" />
                </section>
              }
            }
            @case ('for-each') {
              @defer {
                <section class="zelkor-props__section"><app-flow-step-section [node]="node" part="for-each" [scope]="scope()" /></section>
              }
            }
            @case ('wait-event') {
              @defer {
                <section class="zelkor-props__section"><app-flow-step-section [node]="node" part="wait-event" [scope]="scope()" /></section>
              }
            }
            @case ('ask-user') {
              @defer {
                <section class="zelkor-props__section"><app-flow-step-section [node]="node" part="ask-user" [scope]="scope()" /></section>
              }
            }
            @case ('portal') {
              @defer {
                <section class="zelkor-props__section"><app-portal-section [node]="node" [scope]="scope()" /></section>
              }
            }
            @case ('execute-workflow') {
              @defer {
                <section class="zelkor-props__section"><app-execute-workflow-section [node]="node" [scope]="scope()" /></section>
              }
            }
            @case ('http-tool') {
              @defer {
                <section class="zelkor-props__section"><app-tool-section [node]="node" part="http-tool" [scope]="scope()" /></section>
              }
            }
            @case ('mcp-server') {
              @defer {
                <section class="zelkor-props__section"><app-tool-section [node]="node" part="mcp-server" [scope]="scope()" /></section>
              }
            }
            @case ('connection') {
              @defer {
                <section class="zelkor-props__section"><app-data-step-section [node]="node" part="connection" [scope]="scope()" /></section>
              }
            }
            @case ('http-request') {
              @defer {
                <section class="zelkor-props__section">
                  <app-data-step-section [node]="node" part="http-request" [scope]="scope()" />
                </section>
              }
            }
            @case ('sql-query') {
              @defer {
                <section class="zelkor-props__section"><app-data-step-section [node]="node" part="sql-query" [scope]="scope()" /></section>
              }
            }
            @case ('fixtures') {
              @defer {
                <section class="zelkor-props__section"><app-data-step-section [node]="node" part="fixtures" [scope]="scope()" /></section>
              }
            }
            @case ('retry') {
              @defer {
                <section class="zelkor-props__section"><app-data-step-section [node]="node" part="retry" [scope]="scope()" /></section>
              }
            }
            @case ('on-error') {
              @defer {
                <section class="zelkor-props__section"><app-data-step-section [node]="node" part="on-error" [scope]="scope()" /></section>
              }
            }
            @case ('transform') {
              @defer {
                <section class="zelkor-props__section"><app-data-shape-section [node]="node" part="transform" [scope]="scope()" /></section>
              }
            }
            @case ('aggregate') {
              @defer {
                <section class="zelkor-props__section"><app-data-shape-section [node]="node" part="aggregate" [scope]="scope()" /></section>
              }
            }
            @case ('assert') {
              @defer {
                <section class="zelkor-props__section"><app-data-shape-section [node]="node" part="assert" [scope]="scope()" /></section>
              }
            }
            @case ('state-read') {
              @defer {
                <section class="zelkor-props__section">
                  <app-data-shape-section [node]="node" part="state-read" [scope]="scope()" />
                </section>
              }
            }
            @case ('state-write') {
              @defer {
                <section class="zelkor-props__section">
                  <app-data-shape-section [node]="node" part="state-write" [scope]="scope()" />
                </section>
              }
            }
            @case ('notification') {
              @defer {
                <section class="zelkor-props__section">
                  <app-data-shape-section [node]="node" part="notification" [scope]="scope()" />
                </section>
              }
            }
            @case ('decision') {
              @defer {
                <section class="zelkor-props__section"><app-decision-config [node]="node" [scope]="scope()" /></section>
              }
            }
            @case ('delivery') {
              @defer {
                <section class="zelkor-props__section"><app-delivery-config [node]="node" [scope]="scope()" /></section>
              }
            }
          }
        }
      </div>
    } @else if (multiSelection()) {
      <div class="zelkor-props__placeholder"><i class="ti ti-stack-2" aria-hidden="true"></i> Multiple nodes selected.</div>
    } @else {
      <div class="zelkor-props">
        @if (showHeader()) {
          <div class="zelkor-props__head"><i class="ti ti-settings-2" aria-hidden="true"></i><span>Workflow</span></div>
        }
        <section class="zelkor-props__section">
          <label class="zelkor-props__label" [for]="scope() + '-wf-timeout'">Timeout (minutes)</label>
          <p-inputnumber
            fluid
            [inputId]="scope() + '-wf-timeout'"
            [ngModel]="timeoutMinutes()"
            (ngModelChange)="setTimeoutMinutes($event)"
            [min]="0"
            [useGrouping]="false"
            [showButtons]="false"
            [maxFractionDigits]="2"
            placeholder="none"
            [disabled]="readOnly()"
          />
          <p class="zelkor-props__hint">
            Fails the run if it takes longer than this end-to-end. Paused time doesn't count. Leave empty for no limit. Applies to local and
            deployed runs.
          </p>
        </section>
        @defer {
          <section class="zelkor-props__section"><app-workflow-variables [scope]="scope()" /></section>
        }
        <p class="zelkor-props__line"><i class="ti ti-adjustments" aria-hidden="true"></i> Select a node to edit its properties.</p>
      </div>
    }
  `,
})
export class PropertiesForm {
  private readonly selection = inject(SelectionService);
  private readonly workflows = inject(WorkflowService);
  private readonly validation = inject(WorkflowValidationService);
  private readonly expressions = inject(ExpressionCheckService);

  readonly scope = input('panel');
  readonly showHeader = input(true);
  readonly layout = input<'stack' | 'grid'>('stack');

  readonly node = this.selection.selectedNode;
  readonly multiSelection = computed(() => this.selection.selectedNodeIds().size > 1);
  readonly readOnly = this.workflows.activeReadOnly;
  readonly workflowSettings = computed(() => this.workflows.activeDoc()?.settings ?? {});
  readonly timeoutMinutes = computed(() => this.workflowSettings().timeoutMinutes ?? null);
  readonly kindLabel = computed(() => {
    const node = this.node();
    return node ? (catalogEntryForKind(node.kind as NodeKind)?.label ?? node.kind) : '';
  });
  readonly sections = computed(() => {
    const kind = this.node()?.kind;
    return kind ? sectionsFor(kind) : [];
  });
  /** The selected node's findings as the validation service has them: local, then deploy. */
  readonly nodeCapabilityFindings = computed(() => {
    const node = this.node();
    return node ? this.validation.nodeFindings(node.id) : [];
  });

  readonly onlyWarnings = computed(() => this.nodeCapabilityFindings().every((f) => f.severity === 'warning'));

  private readonly nodeId = computed(() => this.node()?.id ?? null);

  constructor() {
    // Local state of the form (pending checks, their issues) belongs to the node shown.
    let shown: string | null = null;
    effect(() => {
      const id = this.nodeId();
      if (id !== shown) untracked(() => this.expressions.reset());
      shown = id;
    });
  }

  rename(name: string): void {
    const node = this.node();
    if (node) this.workflows.updateNode(node.id, { name });
  }

  describe(description: string): void {
    const node = this.node();
    if (node) this.workflows.updateNode(node.id, { description });
  }

  /** Shallow merge into the selected node's data; a key given as undefined is removed. */
  patchData(partial: Record<string, unknown>): void {
    const node = this.node();
    if (node) this.workflows.updateNodeData(node.id, partial);
  }

  setTimeoutMinutes(value: unknown): void {
    this.workflows.updateSettings({ timeoutMinutes: timeoutMinutesFrom(value) });
  }
}
