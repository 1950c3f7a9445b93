import { Injectable, InjectionToken, computed, effect, inject, signal, untracked } from '@angular/core';
import { APP_VERSION } from '../settings';
import { USAGE_COUNTERS } from '../shell';
import {
  STORAGE_CLOCK,
  StorageService,
  catalogEntryForKind,
  connectorStepEntryId,
  installedConnectorId,
  isBuiltinConnectorId,
  parseConnectorStepEntryId,
  registerConnectorStepResolver,
  type CatalogEntry,
  type WorkflowGraph,
} from '../workflow';
import { BUILTIN_CONNECTOR_BUNDLES } from './builtin-connectors.logic';
import type { ConnectionRecord } from './connection.logic';
import { ConnectionStore } from './connection-store.service';
import { ConnectionService } from './connection.service';
import {
  connectionFromTemplate,
  connectorMissingSecretKeys,
  connectorPreviewGraph,
  connectorStepNodeData,
  minAppVersionFinding,
  missingRequiredConfig,
  parseConnectorFile,
  summarizeConnector,
  templateConfigDefaults,
  templateSecretKeys,
  validateConnector,
  meetsMinAppVersion,
  type ConnectorBundle,
  type ConnectorFinding,
  type ConnectorStep,
  type ConnectorSummary,
  type ParsedConnector,
} from './connector.logic';

export interface InstalledConnector {
  id: string;
  bundle: ConnectorBundle;
  installedAt: string;
  updatedAt: string;
  source: 'builtin' | 'file';
  connectionId?: string;
}

export interface ConnectorStepEntry {
  entryId: string;
  connectorId: string;
  connectorName: string;
  connectionId?: string;
  step: ConnectorStep;
}

export interface ConnectorInstallOptions {
  source?: string;
  skipConnection?: boolean;
  connectionId?: string;
  connectionName?: string;
  config?: Record<string, string>;
}

export type ConnectorInstallResult =
  { ok: true; connector: InstalledConnector; connection?: ConnectionRecord } | { ok: false; findings: ConnectorFinding[] };

export interface ConnectorReport {
  findings: { severity: 'error' | 'warning'; message: string }[];
  egressHosts: string[];
}

/**
 * The portability check of a workflow on the host the app runs in, with the connections it may use; the root
 * binds the cloud's checker here, which sits above this row.
 */
export const CONNECTOR_PORTABILITY = new InjectionToken<
  (spec: { name: string; graph: WorkflowGraph }, connections: readonly unknown[]) => ConnectorReport
>('CONNECTOR_PORTABILITY');

/** The connectors the app knows: the built-in ones, then the installed ones, and the palette steps they offer. */
@Injectable({ providedIn: 'root' })
export class ConnectorService {
  private readonly storage = inject(StorageService);
  private readonly connectionService = inject(ConnectionService);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly now = inject(STORAGE_CLOCK);
  private readonly portability = inject(CONNECTOR_PORTABILITY, { optional: true });
  private readonly store = inject(ConnectionStore);
  /** Connection id → the declared secret names that have a stored value. */
  private readonly storedState = signal<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
  private presenceRun = 0;

  private readonly installedState = signal<InstalledConnector[]>([]);
  readonly installed = this.installedState.asReadonly();
  readonly builtIns: readonly InstalledConnector[] = validBuiltIns();
  readonly connectors = computed(() => [...this.builtIns, ...this.installedState()]);
  readonly byId = computed(() => new Map(this.connectors().map((c) => [c.id, c])));
  readonly steps = computed<ConnectorStepEntry[]>(() =>
    this.connectors().flatMap((c) =>
      c.bundle.steps.map((step) => ({
        entryId: connectorStepEntryId(c.id, step.id),
        connectorId: c.id,
        connectorName: c.bundle.name,
        ...(c.connectionId ? { connectionId: c.connectionId } : {}),
        step,
      })),
    ),
  );
  readonly stepByEntryId = computed(() => new Map(this.steps().map((s) => [s.entryId, s])));

  constructor() {
    registerConnectorStepResolver((entryId) => this.catalogEntryFor(entryId));
    void this.refresh();
    effect(() => {
      this.connectionService.connections();
      untracked(() => void this.refreshSecretPresence());
    });
  }

  /** Re-reads which declared secrets have a stored value; the editor calls it after writing one. */
  async refreshSecretPresence(): Promise<void> {
    const run = ++this.presenceRun;
    const stored = new Map<string, Set<string>>();
    for (const connection of this.connectionService.connections()) {
      const names = new Set<string>();
      for (const name of connection.secretKeys) if (await this.store.secretPresent(connection.id, name)) names.add(name);
      stored.set(connection.id, names);
    }
    if (run === this.presenceRun) this.storedState.set(stored);
  }

  async refresh(): Promise<void> {
    try {
      this.installedState.set(await this.storage.listConnectors<InstalledConnector & { [key: string]: unknown }>());
    } catch {
      this.installedState.set([]);
    }
  }

  parse(text: string): ParsedConnector {
    let result = parseConnectorFile(text);
    if (result.ok && !meetsMinAppVersion(result.bundle, APP_VERSION)) {
      result = { ok: false, findings: [...result.findings, minAppVersionFinding(result.bundle, APP_VERSION)] };
    }
    if (!result.ok) this.counters.recordError('validation');
    return result;
  }

  summarize(bundle: ConnectorBundle): ConnectorSummary {
    return summarizeConnector(bundle);
  }

  /** What the host cannot run of the bundle's steps, and the hosts they would contact. */
  inspect(bundle: ConnectorBundle, connectionId?: string): ConnectorReport {
    if (!this.portability) return { findings: [], egressHosts: [] };
    const graph = connectorPreviewGraph(bundle, connectionId);
    // Secrets are entered after installing, so every declared one counts as present here.
    const connections = this.connectionService
      .connections()
      .map((c) => ({ ...c, secretsPresent: c.secretKeys.length, missingSecretKeys: [] }));
    return this.portability({ name: bundle.name, graph }, connections);
  }

  async install(bundle: ConnectorBundle, options: ConnectorInstallOptions = {}): Promise<ConnectorInstallResult> {
    const findings = validateConnector(bundle);
    if (findings.some((f) => f.severity === 'error')) {
      this.counters.recordError('validation');
      return { ok: false, findings };
    }
    const source = options.source ?? 'file';
    if (source === 'builtin') {
      return { ok: false, findings: [error('id', 'Built-in connectors are compiled into the app and are not installed.')] };
    }
    let connection: ConnectionRecord | undefined;
    if (!options.skipConnection) {
      const resolved = await this.resolveConnection(bundle, options);
      if (!resolved.ok) return resolved;
      connection = resolved.connection;
    }
    const id = installedConnectorId(bundle.id, source);
    const at = new Date(this.now()).toISOString();
    const previous = this.installedState().find((c) => c.id === id);
    const row: InstalledConnector = {
      id,
      bundle,
      installedAt: previous?.installedAt || at,
      updatedAt: at,
      ...(connection ? { connectionId: connection.id } : {}),
      source: 'file',
    };
    await this.storage.saveConnector({ ...row });
    await this.refresh();
    return { ok: true, connector: row, ...(connection ? { connection } : {}) };
  }

  async installFromText(text: string, options: ConnectorInstallOptions = {}): Promise<ConnectorInstallResult> {
    const parsed = this.parse(text);
    return parsed.ok ? this.install(parsed.bundle, options) : { ok: false, findings: parsed.findings };
  }

  async remove(id: string): Promise<void> {
    if (isBuiltinConnectorId(id)) throw new Error('Built-in connectors cannot be removed.');
    await this.storage.removeConnector(id);
    await this.refresh();
  }

  async rebind(id: string, connectionId?: string): Promise<void> {
    const row = this.installedState().find((c) => c.id === id);
    if (!row) throw new Error(`Connector "${id}" is not installed.`);
    const next: InstalledConnector = {
      id: row.id,
      bundle: row.bundle,
      installedAt: row.installedAt,
      updatedAt: new Date(this.now()).toISOString(),
      source: row.source,
      ...(connectionId ? { connectionId } : {}),
    };
    await this.storage.saveConnector({ ...next });
    await this.refresh();
  }

  nodeDataFor(entryId: string): { step: ConnectorStep; data: Record<string, unknown> } | undefined {
    const found = this.find(entryId);
    if (!found) return undefined;
    return { step: found.step, data: connectorStepNodeData(found.connector.bundle, found.step, found.connector.connectionId) };
  }

  catalogEntryFor(entryId: string): CatalogEntry | undefined {
    const found = this.find(entryId);
    if (!found) return undefined;
    const base = catalogEntryForKind(found.step.kind);
    if (!base) return undefined;
    const { connector, step } = found;
    return {
      id: entryId,
      label: step.label,
      defaultName: step.label,
      description: step.description ?? base.description,
      icon: step.icon ?? base.icon,
      keywords: step.keywords ? [...step.keywords] : [...base.keywords],
      category: base.category,
      kind: base.kind,
      ...(base.section ? { section: base.section } : {}),
      ports: base.ports.map((p) => ({ ...p })),
      // Built when the node is made, so a connector reinstalled or rebound since the palette drew gives its current data.
      defaultData: () => {
        const current = this.byId().get(connector.id) ?? connector;
        const latest = current.bundle.steps.find((s) => s.id === step.id) ?? step;
        return connectorStepNodeData(current.bundle, latest, current.connectionId);
      },
    };
  }

  /**
   * The template's secret names the bound connection does not declare or holds no value for: a name declared
   * without a value still fails the run, so it is still something to add in Connections.
   */
  missingSecretKeys(connector: InstalledConnector): string[] {
    const connection = connector.connectionId
      ? this.connectionService.connections().find((c) => c.id === connector.connectionId)
      : undefined;
    const undeclared = connectorMissingSecretKeys(connector.bundle, connection);
    if (!connection) return undeclared;
    const stored = this.storedState().get(connection.id) ?? new Set<string>();
    return templateSecretKeys(connector.bundle.connection).filter((name) => undeclared.includes(name) || !stored.has(name));
  }

  private find(entryId: string): { connector: InstalledConnector; step: ConnectorStep } | undefined {
    const parsed = parseConnectorStepEntryId(entryId);
    if (!parsed) return undefined;
    const connector = this.byId().get(parsed.connectorId);
    const step = connector?.bundle.steps.find((s) => s.id === parsed.stepId);
    return connector && step ? { connector, step } : undefined;
  }

  private async resolveConnection(
    bundle: ConnectorBundle,
    options: ConnectorInstallOptions,
  ): Promise<{ ok: true; connection: ConnectionRecord } | { ok: false; findings: ConnectorFinding[] }> {
    const template = bundle.connection;
    if (options.connectionId) {
      const existing = this.connectionService.connections().find((c) => c.id === options.connectionId);
      if (!existing) return { ok: false, findings: [error('connection', `Connection "${options.connectionId}" was not found.`)] };
      if (existing.type !== template.type) {
        return {
          ok: false,
          findings: [
            error(
              'connection.type',
              `"${existing.name}" is a ${existing.type} connection, but this connector needs a ${template.type} one.`,
            ),
          ],
        };
      }
      const missing = templateSecretKeys(template).filter((n) => !existing.secretKeys.includes(n));
      const connection =
        missing.length > 0
          ? await this.connectionService.update(existing.id, { secretKeys: [...existing.secretKeys, ...missing] })
          : existing;
      return { ok: true, connection };
    }
    const values = { ...templateConfigDefaults(template), ...(options.config ?? {}) };
    const missing = missingRequiredConfig(template, values);
    if (missing.length > 0) {
      return {
        ok: false,
        findings: missing.map((name) =>
          error(`connection.configFields.${name}`, `"${name}" is required before this connector can be installed.`),
        ),
      };
    }
    const made = connectionFromTemplate(bundle, options.connectionName, options.config, new Date(this.now()).toISOString());
    // Installing never grants write access: the new connection starts read-only.
    const connection = await this.connectionService.create({
      name: made.name,
      type: made.type,
      config: made.config,
      secretKeys: made.secretKeys,
      auth: made.auth,
      ...(made.limits ? { limits: made.limits } : {}),
    });
    return { ok: true, connection };
  }
}

function error(path: string, message: string): ConnectorFinding {
  return { severity: 'error', path, message };
}

/** The built-in bundles that pass validation; one that does not is left out with a console warning. */
export function validBuiltIns(bundles: readonly ConnectorBundle[] = BUILTIN_CONNECTOR_BUNDLES): InstalledConnector[] {
  const out: InstalledConnector[] = [];
  for (const bundle of bundles) {
    const errors = validateConnector(bundle).filter((f) => f.severity === 'error');
    if (errors.length > 0) {
      console.warn(`The built-in connector "${bundle.id}" is left out: ${errors.map((f) => `${f.path}: ${f.message}`).join('; ')}`);
      continue;
    }
    out.push({ id: installedConnectorId(bundle.id, 'builtin'), bundle, installedAt: '', updatedAt: '', source: 'builtin' });
  }
  return out;
}
