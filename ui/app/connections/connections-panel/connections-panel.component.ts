import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { ConfirmDialogService, PanelCard, ToastService } from '../../frame';
import { hostErrorText } from '../../shell';
import { WorkflowService } from '../../workflow';
import { workflowUsesConnection, type ConnectionRecord } from '../connection.logic';
import { ConnectionService } from '../connection.service';
import { ConnectionEditorDialogService, ConnectorInstallDialogService, ConnectorPackageDialogService } from '../connection-dialogs.service';
import { deleteConnectionMessage, removeConnectorMessage } from '../connections-panel.logic';
import { installRefusalDetail, plural } from '../connector.logic';
import { ConnectorFileService } from '../connector-file.service';
import { ConnectorService, type InstalledConnector } from '../connector.service';

/** The "connections" side tab: the user's connections and the connectors that give the palette data steps. */
@Component({
  selector: 'app-connections-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe, PanelCard],
  templateUrl: './connections-panel.component.html',
  styleUrl: './connections-panel.component.css',
})
export class ConnectionsPanel {
  private readonly connectionService = inject(ConnectionService);
  private readonly connectorService = inject(ConnectorService);
  private readonly workflow = inject(WorkflowService);
  private readonly files = inject(ConnectorFileService);
  private readonly editor = inject(ConnectionEditorDialogService);
  private readonly installDialog = inject(ConnectorInstallDialogService);
  private readonly packageDialog = inject(ConnectorPackageDialogService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);

  readonly connections = this.connectionService.connections;
  readonly connectors = this.connectorService.connectors;
  readonly connectorsOpen = signal(true);
  readonly plural = plural;

  /** Connection id → the saved workflows that use it. */
  private readonly users = computed(() => {
    const library = this.workflow.library();
    return new Map(this.connections().map((c) => [c.id, library.filter((spec) => workflowUsesConnection(spec, c.id))]));
  });
  readonly usedBy = (id: string): number => this.users().get(id)?.length ?? 0;

  readonly connectorCards = computed(() => {
    const byId = new Map(this.connections().map((c) => [c.id, c]));
    return this.connectors().map((c) => ({
      connector: c,
      builtIn: c.source === 'builtin',
      connectionName: c.connectionId ? (byId.get(c.connectionId)?.name ?? null) : undefined,
      missing: this.connectorService.missingSecretKeys(c),
    }));
  });

  openNew(): void {
    this.editor.openNew();
  }

  openEdit(record: ConnectionRecord): void {
    this.editor.openEdit(record);
  }

  async deleteConnection(event: Event, record: ConnectionRecord): Promise<void> {
    event.stopPropagation();
    await deleteConnectionFlow(this.connectionService, this.confirm, this.toast, record, this.users().get(record.id) ?? []);
  }

  toggleConnectors(): void {
    this.connectorsOpen.update((open) => !open);
  }

  async onFilePicked(event: Event): Promise<void> {
    const input = event.target as HTMLInputElement;
    const file = input.files?.[0];
    // Cleared each time, so picking the same file again fires again.
    input.value = '';
    if (!file) return;
    const read = await this.files.read(file);
    if ('error' in read) {
      this.toast.error('That connector cannot be installed', read.error);
      return;
    }
    const parsed = this.connectorService.parse(read.text);
    if (!parsed.ok) {
      this.toast.error('That connector cannot be installed', installRefusalDetail(parsed.findings));
      return;
    }
    this.installDialog.open(parsed.bundle, { warnings: parsed.findings.filter((f) => f.severity === 'warning'), fileName: file.name });
  }

  openPackage(): void {
    this.packageDialog.open();
  }

  openConnector(connector: InstalledConnector): void {
    this.installDialog.open(connector.bundle);
  }

  async exportConnector(event: Event, connector: InstalledConnector): Promise<void> {
    event.stopPropagation();
    try {
      const name = await this.files.save(connector.bundle, 'Export connector');
      if (name) this.toast.success('Connector exported', name);
    } catch (error) {
      this.toast.error('Export failed', hostErrorText(error));
    }
  }

  async removeConnector(event: Event, connector: InstalledConnector): Promise<void> {
    event.stopPropagation();
    const ok = await this.confirm.confirm({
      title: 'Remove connector?',
      message: removeConnectorMessage(connector.bundle.name, connector.bundle.steps.length),
      confirmLabel: 'Remove',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await this.connectorService.remove(connector.id);
      this.toast.success('Connector removed', connector.bundle.name);
    } catch (error) {
      this.toast.error('Remove failed', hostErrorText(error));
    }
  }
}

/** Confirms, deletes and reports; true when the connection is gone. The panel and the editor share it. */
export async function deleteConnectionFlow(
  connections: ConnectionService,
  confirm: ConfirmDialogService,
  toast: ToastService,
  record: ConnectionRecord,
  users: readonly { name: string }[],
): Promise<boolean> {
  const ok = await confirm.confirm({
    title: 'Delete connection?',
    message: deleteConnectionMessage(record.name, users),
    confirmLabel: 'Delete',
    tone: 'danger',
  });
  if (!ok) return false;
  try {
    await connections.remove(record.id);
    toast.success('Connection deleted', record.name);
    return true;
  } catch (error) {
    toast.error('Delete failed', hostErrorText(error));
    return false;
  }
}
