import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, ModalFrame, ToastService } from '../../frame';
import { hostErrorText } from '../../shell';
import { WorkflowService, type WorkflowNode } from '../../workflow';
import { ConnectionService } from '../connection.service';
import { ConnectorPackageDialogService } from '../connection-dialogs.service';
import { PACKAGEABLE_KINDS, findingLine, packageConnectorId, packageWorkflowAsConnector, plural } from '../connector.logic';
import { ConnectorFileService } from '../connector-file.service';

/** Turns the open workflow's data steps into a connector file that carries no secret and no setting value. */
@Component({
  selector: 'app-connector-package-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame],
  host: { '(document:keydown.escape)': 'onEscape($event)' },
  templateUrl: './connector-package-dialog.component.html',
  styleUrl: './connection-dialogs.css',
})
export class ConnectorPackageDialog {
  private readonly dialog = inject(ConnectorPackageDialogService);
  private readonly workflow = inject(WorkflowService);
  private readonly connections = inject(ConnectionService);
  private readonly files = inject(ConnectorFileService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);

  readonly visible = this.dialog.visible;
  readonly name = signal('');
  readonly version = signal('1.0.0');
  readonly description = signal('');
  readonly author = signal('');
  readonly connectionId = signal('');
  readonly selectedIds = signal<ReadonlySet<string>>(new Set());
  readonly saving = signal(false);

  readonly candidates = computed<WorkflowNode[]>(() => this.workflow.graph().nodes.filter((n) => PACKAGEABLE_KINDS.includes(n.kind)));
  private readonly usedIds = computed(() => {
    const used = new Set<string>();
    for (const node of this.candidates()) {
      const id = node.data['connectionId'];
      if (typeof id === 'string' && id !== '') used.add(id);
    }
    return used;
  });
  readonly connectionOptions = computed(() => {
    const used = this.usedIds();
    const all = this.connections.connections();
    return [...all.filter((c) => used.has(c.id)), ...all.filter((c) => !used.has(c.id))].map((c) => ({
      id: c.id,
      label: used.has(c.id) ? `${c.name} (used here)` : `${c.name} (${c.type})`,
    }));
  });
  readonly selectedCount = computed(() => this.candidates().filter((n) => this.selectedIds().has(n.id)).length);
  readonly preview = computed(() => {
    const connection = this.connections.connections().find((c) => c.id === this.connectionId());
    const selected = this.candidates().filter((n) => this.selectedIds().has(n.id));
    if (!connection || selected.length === 0) return null;
    const description = this.description().trim();
    const author = this.author().trim();
    return packageWorkflowAsConnector({
      id: packageConnectorId(this.name()),
      name: this.name().trim() || 'My connector',
      version: this.version().trim() || '1.0.0',
      ...(description ? { description } : {}),
      ...(author ? { author } : {}),
      connection,
      steps: selected.map((n) => ({
        label: n.name,
        kind: n.kind,
        data: n.data,
        ...(n.description ? { description: n.description } : {}),
        ...(n.icon ? { icon: n.icon } : {}),
      })),
    });
  });
  readonly errors = computed(() =>
    (this.preview()?.findings ?? []).filter((f) => f.severity === 'error').map((f) => findingLine(f, ' - ')),
  );
  readonly canPackage = computed(() => this.preview() !== null && this.errors().length === 0 && !this.saving());

  constructor() {
    effect(() => {
      if (!this.visible()) return;
      const preselected = this.dialog.preselectedNodeIds();
      untracked(() => this.reset(preselected));
    });
  }

  private reset(preselected: readonly string[]): void {
    const doc = this.workflow.activeDoc();
    this.name.set(doc?.name || 'My connector');
    this.version.set('1.0.0');
    this.description.set('');
    this.author.set('');
    const candidates = this.candidates();
    const chosen = candidates.filter((n) => preselected.includes(n.id));
    const selection = chosen.length > 0 ? chosen : candidates;
    this.selectedIds.set(new Set(selection.map((n) => n.id)));
    const used = selection.map((n) => n.data['connectionId']).find((id): id is string => typeof id === 'string' && id !== '');
    const exists = (id: string | undefined) => id !== undefined && this.connections.connections().some((c) => c.id === id);
    this.connectionId.set(exists(used) ? used! : (this.connections.connections()[0]?.id ?? ''));
  }

  onText(field: 'name' | 'version' | 'description' | 'author', event: Event): void {
    this[field].set((event.target as HTMLInputElement).value);
  }

  onConnection(event: Event): void {
    this.connectionId.set((event.target as HTMLSelectElement).value);
  }

  toggleNode(id: string): void {
    this.selectedIds.update((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  async download(): Promise<void> {
    const preview = this.preview();
    if (!preview || !this.canPackage()) return;
    this.saving.set(true);
    try {
      const name = await this.files.save(preview.bundle, 'Download connector');
      if (name === null) return;
      this.toast.success('Connector packaged', `${name} carries ${plural(preview.bundle.steps.length, 'step')} and no credentials.`);
      this.close();
    } catch (error) {
      this.toast.error('Could not save the connector', hostErrorText(error));
    } finally {
      this.saving.set(false);
    }
  }

  close(): void {
    this.dialog.close();
  }

  onEscape(event: Event): void {
    if (!this.visible() || event.defaultPrevented || this.confirm.active()) return;
    this.close();
  }
}
