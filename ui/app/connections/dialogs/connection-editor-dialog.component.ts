import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, ModalFrame, ToastService } from '../../frame';
import { hostErrorText } from '../../shell';
import { WorkflowService } from '../../workflow';
import {
  authSecretKeys,
  workflowUsesConnection,
  type ConnectionAuthMode,
  type ConnectionLimits,
  type ConnectionRecord,
  type ConnectionType,
} from '../connection.logic';
import { ConnectionService } from '../connection.service';
import { ConnectorService } from '../connector.service';
import { CONNECTION_DEPLOY_TARGET, ConnectionEditorDialogService } from '../connection-dialogs.service';
import { deleteConnectionFlow } from '../connections-panel/connections-panel.component';
import {
  AUTH_MODE_CHOICES,
  EDITOR_NAME_ERROR,
  TYPE_CHOICES,
  authFromDraft,
  cloudConsentMessage,
  configFromRows,
  draftFromAuth,
  editedSecretKeys,
  limitsFor,
  secretRowView,
  secretsSectionNote,
  type ConfigRow,
} from '../connections-panel.logic';

/** Creates and edits one connection: its settings, auth mode and secret names, and the secret values themselves. */
@Component({
  selector: 'app-connection-editor-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame],
  host: { '(document:keydown.escape)': 'onEscape($event)' },
  templateUrl: './connection-editor-dialog.component.html',
  styleUrl: './connection-dialogs.css',
})
export class ConnectionEditorDialog {
  private readonly dialog = inject(ConnectionEditorDialogService);
  private readonly connections = inject(ConnectionService);
  private readonly connectors = inject(ConnectorService);
  private readonly target = inject(CONNECTION_DEPLOY_TARGET);
  private readonly workflow = inject(WorkflowService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);

  readonly visible = this.dialog.visible;
  // Read when drawn rather than copied at construction.
  get typeChoices() {
    return TYPE_CHOICES;
  }
  get modeChoices() {
    return AUTH_MODE_CHOICES;
  }

  readonly name = signal('');
  readonly type = signal<ConnectionType>('http');
  readonly configRows = signal<ConfigRow[]>([]);
  readonly authMode = signal<ConnectionAuthMode>('none');
  readonly authDraft = signal<Record<string, string>>({});
  readonly allowWrites = signal(false);
  readonly limits = signal<ConnectionLimits>({});
  readonly nameError = signal<string | null>(null);
  readonly saving = signal(false);
  readonly deleting = signal(false);
  readonly savedConnection = signal<ConnectionRecord | null>(null);
  readonly secretDrafts = signal<Record<string, string>>({});
  readonly secretPresence = signal<Record<string, boolean>>({});
  readonly newSecretName = signal('');
  readonly cloudSecretNames = signal<string[]>([]);
  readonly busySecret = signal<string | null>(null);
  private cloudConsent: boolean | null = null;

  readonly keychain = computed(() => this.connections.secretsSupported);
  readonly targetConfigured = computed(() => this.target.configured());
  readonly modeChoice = computed(() => AUTH_MODE_CHOICES.find((c) => c.mode === this.authMode()) ?? AUTH_MODE_CHOICES[0]);
  readonly secretsNote = computed(() => secretsSectionNote(this.keychain(), this.targetConfigured()));
  readonly secretsDisabled = computed(() => !this.keychain() && !this.targetConfigured());
  readonly secretRows = computed(() => {
    const record = this.savedConnection();
    if (!record) return [];
    const presence = this.secretPresence();
    return record.secretKeys.map((name) =>
      secretRowView(record.id, name, {
        keychain: this.keychain(),
        present: presence[name] === true,
        target: this.targetConfigured(),
        targetNames: this.cloudSecretNames(),
      }),
    );
  });

  constructor() {
    effect(() => {
      if (!this.visible()) return;
      const record = this.dialog.editing();
      untracked(() => this.fill(record));
    });
  }

  private fill(record: ConnectionRecord | null): void {
    this.savedConnection.set(record);
    this.name.set(record?.name ?? '');
    this.type.set(record?.type ?? 'http');
    this.configRows.set(Object.entries(record?.config ?? {}).map(([key, value]) => ({ key, value })));
    this.authMode.set(record?.auth.mode ?? 'none');
    this.authDraft.set(draftFromAuth(record?.auth));
    this.allowWrites.set(record?.allowWrites === true);
    this.limits.set({ ...(record?.limits ?? {}) });
    this.secretDrafts.set({});
    this.secretPresence.set({});
    this.newSecretName.set('');
    this.nameError.set(null);
    this.cloudSecretNames.set([]);
    this.cloudConsent = null;
    void this.loadPresence();
    void this.loadCloudNames();
  }

  private async loadPresence(): Promise<void> {
    const record = this.savedConnection();
    if (!record || !this.keychain()) return;
    const presence: Record<string, boolean> = {};
    for (const name of record.secretKeys) {
      try {
        presence[name] = await this.connections.secretPresent(record.id, name);
      } catch {
        presence[name] = false;
      }
    }
    if (this.savedConnection()?.id === record.id) this.secretPresence.set(presence);
  }

  private async loadCloudNames(): Promise<void> {
    if (!this.targetConfigured()) return;
    this.cloudSecretNames.set(await this.target.connectionSecretNames());
  }

  // --- Form inputs ---

  onName(event: Event): void {
    this.name.set(valueOf(event));
    this.nameError.set(null);
  }

  onType(event: Event): void {
    this.type.set(valueOf(event) as ConnectionType);
  }

  onMode(event: Event): void {
    this.authMode.set(valueOf(event) as ConnectionAuthMode);
  }

  onAuthField(key: string, event: Event): void {
    this.authDraft.update((d) => ({ ...d, [key]: valueOf(event) }));
  }

  addConfigRow(): void {
    this.configRows.update((rows) => [...rows, { key: '', value: '' }]);
  }

  onConfigRow(index: number, part: 'key' | 'value', event: Event): void {
    const text = valueOf(event);
    this.configRows.update((rows) => rows.map((row, i) => (i === index ? { ...row, [part]: text } : row)));
  }

  removeConfigRow(index: number): void {
    this.configRows.update((rows) => rows.filter((_, i) => i !== index));
  }

  onAllowWrites(event: Event): void {
    this.allowWrites.set((event.target as HTMLInputElement).checked);
  }

  onLimit(key: keyof ConnectionLimits, event: Event): void {
    const text = valueOf(event).trim();
    const n = Number(text);
    this.limits.update((l) => {
      const next = { ...l };
      if (text === '' || !Number.isFinite(n)) delete next[key];
      else next[key] = n;
      return next;
    });
  }

  onSecretDraft(name: string, event: Event): void {
    this.secretDrafts.update((d) => ({ ...d, [name]: valueOf(event) }));
  }

  onNewSecretName(event: Event): void {
    this.newSecretName.set(valueOf(event));
  }

  draftOf(name: string): string {
    return this.secretDrafts()[name] ?? '';
  }

  authValue(key: string): string {
    return this.authDraft()[key] ?? '';
  }

  // --- Actions ---

  async save(): Promise<void> {
    if (this.saving()) return;
    const name = this.name().trim();
    if (name.length < 1 || name.length > 100) {
      this.nameError.set(EDITOR_NAME_ERROR);
      return;
    }
    this.saving.set(true);
    try {
      const type = this.type();
      const auth = authFromDraft(this.authMode(), this.authDraft());
      const limits = limitsFor(type, this.limits());
      const config = configFromRows(this.configRows());
      const editing = this.savedConnection();
      if (editing) {
        const current = this.connections.connections().find((c) => c.id === editing.id) ?? editing;
        const saved = await this.connections.update(editing.id, {
          name,
          type,
          config,
          auth,
          secretKeys: editedSecretKeys(current.secretKeys, auth),
          allowWrites: this.allowWrites() ? true : undefined,
          limits,
        });
        this.savedConnection.set(saved);
        this.toast.success('Connection saved', saved.name);
      } else {
        const made = await this.connections.create({
          name,
          type,
          config,
          auth,
          secretKeys: authSecretKeys(auth),
          allowWrites: this.allowWrites(),
          ...(limits ? { limits } : {}),
        });
        this.savedConnection.set(made);
        this.dialog.editing.set(made);
        this.toast.success('Connection created', made.name);
      }
    } catch (error) {
      this.toast.error('Could not save connection', hostErrorText(error));
    } finally {
      this.saving.set(false);
    }
  }

  async remove(): Promise<void> {
    const record = this.savedConnection();
    if (!record || this.deleting()) return;
    this.deleting.set(true);
    try {
      const users = this.workflow.library().filter((spec) => workflowUsesConnection(spec, record.id));
      if (await deleteConnectionFlow(this.connections, this.confirm, this.toast, record, users)) this.close();
    } finally {
      this.deleting.set(false);
    }
  }

  async saveSecret(name: string): Promise<void> {
    const record = this.savedConnection();
    const drafts = this.secretDrafts();
    if (!record || !(name in drafts) || this.busySecret() !== null) return;
    const typed = drafts[name];
    this.busySecret.set(name);
    try {
      const wantsTarget = typed.trim() !== '' && this.targetConfigured() && (await this.consent(false));
      let local = false;
      if (this.keychain()) {
        try {
          await this.connections.writeSecret(record.id, name, typed);
        } catch (error) {
          this.toast.error('Could not save secret', hostErrorText(error));
          return;
        }
        local = true;
        this.secretPresence.update((p) => ({ ...p, [name]: typed.trim() !== '' }));
        this.refreshRecord(record.id);
        void this.connectors.refreshSecretPresence();
      }
      let sent = false;
      if (wantsTarget) {
        sent = await this.target.putConnectionSecret(record.id, name, typed, { silent: true });
        await this.loadCloudNames();
      }
      if (local && sent) this.toast.success('Secret saved', `${name} is stored on this machine and in the cloud.`);
      else if (local) this.toast.success(typed.trim() === '' ? 'Secret removed' : 'Secret saved', name);
      else if (sent) this.toast.success('Secret saved to the cloud', `${name} is available to deployed runs.`);
      const everywhere = (!this.keychain() || local) && (!this.targetConfigured() || sent);
      if (typed === '' || everywhere) this.dropDraft(name);
    } finally {
      this.busySecret.set(null);
    }
  }

  async sendSecretToCloud(name: string): Promise<void> {
    const record = this.savedConnection();
    const typed = this.secretDrafts()[name] ?? '';
    if (!record || typed.trim() === '' || this.busySecret() !== null) return;
    if (!(await this.consent(true))) return;
    this.busySecret.set(name);
    try {
      if (await this.target.putConnectionSecret(record.id, name, typed, { silent: true })) {
        this.toast.success('Secret saved to the cloud', `${name} is available to deployed runs.`);
      }
      await this.loadCloudNames();
    } finally {
      this.busySecret.set(null);
    }
  }

  async removeCloudSecret(name: string): Promise<void> {
    const record = this.savedConnection();
    if (!record) return;
    const ok = await this.confirm.confirm({
      title: 'Remove the cloud copy?',
      message: `Deployed runs will stop being able to resolve "${name}" and will fail until it is stored again. The copy on this machine is not affected.`,
      confirmLabel: 'Remove',
      tone: 'danger',
    });
    if (!ok) return;
    if (await this.target.deleteConnectionSecret(record.id, name)) this.toast.success('Cloud copy removed', name);
    await this.loadCloudNames();
  }

  async removeSecretField(name: string): Promise<void> {
    const record = this.savedConnection();
    if (!record) return;
    try {
      await this.connections.removeSecretField(record.id, name);
      this.refreshRecord(record.id);
      this.dropDraft(name);
      this.toast.success('Secret field removed', name);
    } catch (error) {
      this.toast.error('Could not remove secret field', hostErrorText(error));
    }
  }

  async addSecretField(): Promise<void> {
    const record = this.savedConnection();
    const name = this.newSecretName().trim();
    if (!record || name === '') return;
    const current = this.connections.connections().find((c) => c.id === record.id) ?? record;
    if (!current.secretKeys.includes(name)) {
      try {
        const saved = await this.connections.update(record.id, { secretKeys: [...current.secretKeys, name] });
        this.savedConnection.set(saved);
      } catch (error) {
        this.toast.error('Could not add secret field', hostErrorText(error));
        return;
      }
    }
    this.newSecretName.set('');
  }

  close(): void {
    this.dialog.close();
  }

  onEscape(event: Event): void {
    if (!this.visible() || event.defaultPrevented || this.confirm.active()) return;
    this.close();
  }

  /** Only the managed cloud asks; the answer holds while the dialog stays open, and a forced ask overrides a no. */
  private async consent(forced: boolean): Promise<boolean> {
    if (!this.target.managed()) return true;
    if (this.cloudConsent === true) return true;
    if (this.cloudConsent === false && !forced) return false;
    const yes = await this.confirm.confirm({
      title: 'Store these secrets on Zelkor Cloud?',
      message: cloudConsentMessage(this.savedConnection()?.name),
      confirmLabel: 'Store in the cloud',
    });
    this.cloudConsent = yes;
    return yes;
  }

  private refreshRecord(id: string): void {
    const fresh = this.connections.connections().find((c) => c.id === id);
    if (fresh) this.savedConnection.set(fresh);
  }

  private dropDraft(name: string): void {
    this.secretDrafts.update((d) => {
      const next = { ...d };
      delete next[name];
      return next;
    });
  }
}

function valueOf(event: Event): string {
  return (event.target as HTMLInputElement | HTMLSelectElement).value;
}
