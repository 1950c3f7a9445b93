import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, ModalFrame, ToastService } from '../../frame';
import { DesktopBridgeService, hostErrorText } from '../../shell';
import { ConnectionService } from '../connection.service';
import { ConnectorInstallDialogService } from '../connection-dialogs.service';
import {
  blockingInstallFindings,
  installSummaryLines,
  installedToastDetail,
  missingRequiredConfig,
  safeDocsUrl,
  templateConfigDefaults,
} from '../connector.logic';
import { ConnectorService } from '../connector.service';
import { HOST_PROFILE } from '../sql-host.service';

type InstallMode = 'create' | 'existing' | 'none';

/** What a connector brings and where its steps send traffic; installs it with a new, existing or no connection. */
@Component({
  selector: 'app-connector-install-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame],
  host: { '(document:keydown.escape)': 'onEscape($event)' },
  templateUrl: './connector-install-dialog.component.html',
  styleUrl: './connection-dialogs.css',
})
export class ConnectorInstallDialog {
  private readonly dialog = inject(ConnectorInstallDialogService);
  private readonly connectors = inject(ConnectorService);
  private readonly connections = inject(ConnectionService);
  private readonly host = inject(HOST_PROFILE);
  private readonly desktop = inject(DesktopBridgeService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);

  readonly visible = this.dialog.visible;
  readonly bundle = this.dialog.bundle;
  readonly warnings = this.dialog.warnings;
  readonly fileName = this.dialog.fileName;
  readonly hostLabel = this.host.label;

  readonly mode = signal<InstallMode>('create');
  readonly connectionName = signal('');
  readonly selectedConnectionId = signal('');
  readonly configDraft = signal<Record<string, string>>({});
  readonly installing = signal(false);
  readonly errors = signal<string[]>([]);

  readonly summary = computed(() => {
    const bundle = this.bundle();
    return bundle ? this.connectors.summarize(bundle) : null;
  });
  readonly summaryLines = computed(() => {
    const bundle = this.bundle();
    const summary = this.summary();
    return bundle && summary ? installSummaryLines(summary, bundle.connection.type) : [];
  });
  readonly secretFields = computed(() =>
    (this.bundle()?.connection.secretFields ?? []).map((f) => ({ ...f, link: safeDocsUrl(f.docsUrl) })),
  );
  readonly reusableConnections = computed(() => {
    const type = this.bundle()?.connection.type;
    return this.connections.connections().filter((c) => c.type === type);
  });
  readonly modeOptions = computed(() => [
    { mode: 'create' as const, label: 'Create a new connection' },
    ...(this.reusableConnections().length > 0 ? [{ mode: 'existing' as const, label: 'Use an existing connection' }] : []),
    { mode: 'none' as const, label: 'Install steps only' },
  ]);
  readonly report = computed(() => {
    const bundle = this.bundle();
    if (!bundle) return { findings: [], egressHosts: [] };
    return this.connectors.inspect(bundle, this.mode() === 'existing' ? this.selectedConnectionId() || undefined : undefined);
  });
  readonly blockingFindings = computed(() => blockingInstallFindings(this.report().findings));
  readonly egressHosts = computed(() => this.report().egressHosts);
  readonly missingConfig = computed(() => {
    const bundle = this.bundle();
    return bundle && this.mode() === 'create' ? missingRequiredConfig(bundle.connection, this.configDraft()) : [];
  });
  readonly canInstall = computed(
    () =>
      !this.installing() &&
      this.bundle() !== null &&
      (this.mode() !== 'existing' || this.selectedConnectionId() !== '') &&
      this.missingConfig().length === 0,
  );

  constructor() {
    effect(() => {
      const bundle = this.bundle();
      if (!this.visible() || !bundle) return;
      untracked(() => {
        this.mode.set('create');
        this.connectionName.set(bundle.name);
        this.selectedConnectionId.set('');
        this.configDraft.set(templateConfigDefaults(bundle.connection));
        this.errors.set([]);
        this.installing.set(false);
      });
    });
  }

  configValue(name: string): string {
    return this.configDraft()[name] ?? '';
  }

  onConfigInput(field: string, event: Event): void {
    const value = (event.target as HTMLInputElement).value;
    this.configDraft.update((d) => ({ ...d, [field]: value }));
  }

  onNameInput(event: Event): void {
    this.connectionName.set((event.target as HTMLInputElement).value);
  }

  onMode(mode: InstallMode): void {
    this.mode.set(mode);
  }

  onConnection(event: Event): void {
    this.selectedConnectionId.set((event.target as HTMLSelectElement).value);
  }

  openDocs(event: Event, url: string): void {
    event.preventDefault();
    if (this.desktop.isDesktop)
      void this.desktop.openUrl(url).catch((error: unknown) => this.toast.error('Could not open the link', hostErrorText(error)));
    else window.open(url, '_blank', 'noopener,noreferrer');
  }

  async install(): Promise<void> {
    const bundle = this.bundle();
    if (!bundle || !this.canInstall()) return;
    this.installing.set(true);
    this.errors.set([]);
    try {
      const mode = this.mode();
      const result = await this.connectors.install(bundle, {
        source: 'file',
        ...(mode === 'existing' ? { connectionId: this.selectedConnectionId() } : {}),
        ...(mode === 'none' ? { skipConnection: true } : {}),
        ...(mode === 'create' ? { connectionName: this.connectionName().trim() || bundle.name, config: { ...this.configDraft() } } : {}),
      });
      if (!result.ok) {
        this.errors.set(result.findings.map((f) => f.message));
        return;
      }
      const missing = this.connectors.missingSecretKeys(result.connector);
      this.toast.success('Connector installed', installedToastDetail(bundle.name, missing));
      this.close();
    } catch (error) {
      this.errors.set([hostErrorText(error)]);
    } finally {
      this.installing.set(false);
    }
  }

  close(): void {
    this.dialog.close();
  }

  onBackdrop(): void {
    if (!this.installing()) this.close();
  }

  onEscape(event: Event): void {
    if (!this.visible() || this.installing() || event.defaultPrevented || this.confirm.active()) return;
    this.close();
  }
}
