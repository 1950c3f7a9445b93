import { Injectable, Injector, inject } from '@angular/core';
import {
  ConnectionService,
  ConnectorService,
  workflowUsesConnection,
  type ConnectionPatch,
  type ConnectionRecord,
  type ConnectionType,
} from '../../connections';
import { WorkflowService, connectorStepEntryId, isBuiltinConnectorId } from '../../workflow';
import { AiEditSession } from '../ai-edit-session.service';
import { GraphActionSet } from '../graph-action-set';
import { GraphActionsService } from '../graph-actions.service';
import { failure, success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { givenBoolean, givenText, givenTexts, quoted, stringParam } from './action-args.logic';

export const CONNECTION_TYPE_VALUES = ['http', 'oauth2', 'sql', 'aws-sigv4', 'smtp'] as const;

/**
 * Kinds whose steps read `data.connectionId`. Their catalog entries start without the member, so the member
 * alone would refuse every fresh HTTP or SQL step.
 */
export const CONNECTION_NODE_KINDS: readonly string[] = ['http-request', 'sql-query', 'notify', 'http-tool'];

/** Non-secret configuration as the record stores it: every value as text, null values dropped. */
export function configTexts(config: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(config)) {
    if (value === null || value === undefined) continue;
    out[key] = typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value);
  }
  return out;
}

const givenConfig = (args: ActionArgs): Record<string, unknown> | undefined => {
  const v = args['config'];
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
};

/** Stored connections: their non-secret fields only; secret values are entered by the user in the Connections panel. */
@Injectable({ providedIn: 'root' })
export class ConnectionActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);
  private readonly router = inject(GraphActionsService);
  private readonly session = inject(AiEditSession);
  private readonly graphSet = inject(GraphActionSet);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get connections() {
    return this.injector.get(ConnectionService);
  }
  private get connectors() {
    return this.injector.get(ConnectorService);
  }

  private byId(id: string | undefined): ConnectionRecord | undefined {
    return id === undefined ? undefined : this.connections.connections().find((c) => c.id === id);
  }

  /** A connection's name for labels: its own, else the id, else "the connection". */
  private nameOf(args: ActionArgs): string {
    const id = givenText(args, 'connectionId');
    return this.byId(id)?.name ?? id ?? 'the connection';
  }

  /** The connection after a reload, or the sentence that it is gone. */
  private async reloaded(id: string): Promise<{ ok: true; record: ConnectionRecord } | { ok: false; message: string }> {
    await this.connections.refresh();
    const record = this.byId(id);
    return record ? { ok: true, record } : { ok: false, message: `Connection '${id}' was not found.` };
  }

  actions(): StudioAction[] {
    const type = { type: 'string' as const, description: 'Kind of connection.', enum: CONNECTION_TYPE_VALUES };
    const config = { type: 'object' as const, description: 'Non-secret settings such as a base URL, host or port; never secrets.' };
    const secretKeys = { type: 'string[]' as const, description: 'Names of the secrets the user enters later (never their values).' };
    const allowWrites = { type: 'boolean' as const, description: 'Allow writing statements or methods.' };
    return [
      {
        id: 'connection_list',
        label: 'List connections',
        description: 'Lists stored connections with non-secret config and which secrets are present (never values).',
        surface: 'connections',
        access: 'read',
        risk: 'silent',
        minLevel: 'builder',
        activity: () => 'Listing connections',
        run: async () => {
          await this.connections.refresh();
          const connections = await Promise.all(
            this.connections.connections().map(async (c) => {
              const secrets: Record<string, boolean> = {};
              for (const name of c.secretKeys) secrets[name] = await this.connections.secretPresent(c.id, name).catch(() => false);
              const usedBy = await this.connections.referencingWorkflows(c.id).catch(() => []);
              return {
                id: c.id,
                name: c.name,
                type: c.type,
                config: c.config,
                authMode: c.auth.mode,
                allowWrites: c.allowWrites ?? false,
                secrets,
                usedBy: usedBy.map((w) => w.name),
              };
            }),
          );
          return success({ connections, secretsSupported: this.connections.secretsSupported });
        },
      },
      {
        id: 'connection_create',
        label: 'Create a connection',
        description: 'Creates a connection with non-secret fields only.',
        surface: 'connections',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: { name: stringParam('Name of the connection.', true), type: { ...type, required: true }, config, secretKeys, allowWrites },
        activity: (a) => `Creating connection ${quoted(givenText(a, 'name') ?? 'the connection')}`,
        confirmSummary: (a) =>
          `Create the ${givenText(a, 'type') ?? 'new'} connection ${quoted(givenText(a, 'name') ?? 'the connection')}? You will need to enter its secret values in the Connections panel.`,
        run: async (a) => {
          const name = givenText(a, 'name');
          if (name === undefined) return failure('Missing the connection name.');
          const kind = givenText(a, 'type') as ConnectionType | undefined;
          if (kind === undefined) return failure('Missing the connection type.');
          const keys = givenTexts(a, 'secretKeys') ?? [];
          const record = await this.connections.create({
            name,
            type: kind,
            config: configTexts(givenConfig(a) ?? {}),
            secretKeys: keys,
            allowWrites: givenBoolean(a, 'allowWrites') === true,
          });
          const message =
            keys.length > 0
              ? `Created ${quoted(record.name)}; enter its secret values in the Connections panel.`
              : `Created ${quoted(record.name)}.`;
          return success({ connectionId: record.id, name: record.name }, { revertable: false, message });
        },
      },
      {
        id: 'connection_update',
        label: 'Update a connection',
        description: 'Changes name, type, config, declared secret names or the write opt-in.',
        surface: 'connections',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: {
          connectionId: stringParam('Id of the connection.', true),
          name: stringParam('New name.'),
          type,
          config,
          secretKeys,
          allowWrites,
        },
        activity: (a) => `Updating connection ${quoted(this.nameOf(a))}`,
        confirmSummary: (a) => `Update connection ${quoted(this.nameOf(a))}? Workflows using it pick up the change on their next run.`,
        run: async (a) => {
          const id = givenText(a, 'connectionId');
          if (id === undefined) return failure('Missing the connection id.');
          const found = await this.reloaded(id);
          if (!found.ok) return failure(found.message);
          const patch: ConnectionPatch = {};
          const name = givenText(a, 'name');
          const kind = givenText(a, 'type') as ConnectionType | undefined;
          const conf = givenConfig(a);
          const keys = givenTexts(a, 'secretKeys');
          const writes = givenBoolean(a, 'allowWrites');
          if (name !== undefined) patch.name = name;
          if (kind !== undefined) patch.type = kind;
          if (conf !== undefined) patch.config = configTexts(conf);
          if (keys !== undefined) patch.secretKeys = keys;
          if (writes !== undefined) patch.allowWrites = writes;
          if (Object.keys(patch).length === 0) return failure('Nothing to update: pass name, type, config, secretKeys or allowWrites.');
          const record = await this.connections.update(id, patch);
          return success({ connectionId: id, name: record.name }, { revertable: false });
        },
      },
      {
        id: 'connection_delete',
        label: 'Delete a connection',
        description: 'Deletes a connection and its stored secrets.',
        surface: 'connections',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: { connectionId: stringParam('Id of the connection.', true) },
        activity: (a) => `Deleting connection ${quoted(this.nameOf(a))}`,
        confirmSummary: (a) => {
          const id = givenText(a, 'connectionId');
          const usedBy = id === undefined ? [] : this.workflow.library().filter((spec) => workflowUsesConnection(spec, id));
          const question = `Delete connection ${quoted(this.nameOf(a))} and its stored secrets? This cannot be undone.`;
          return usedBy.length > 0 ? `${question}\n\nUsed by: ${usedBy.map((s) => s.name).join(', ')}.` : question;
        },
        run: async (a) => {
          const id = givenText(a, 'connectionId');
          if (id === undefined) return failure('Missing the connection id.');
          const found = await this.reloaded(id);
          if (!found.ok) return failure(found.message);
          await this.connections.remove(id);
          return success({ connectionId: id, name: found.record.name }, { revertable: false });
        },
      },
      {
        id: 'connection_assign_node',
        label: 'Assign a connection to a node',
        description: "Sets a data node's connectionId.",
        surface: 'connections',
        access: 'write',
        risk: 'silent',
        minLevel: 'builder',
        graphEdit: true,
        params: { connectionId: stringParam('Id of the connection.', true), nodeId: stringParam('Id of the data node.', true) },
        activity: (a) => `Assigning connection ${quoted(this.nameOf(a))}`,
        run: async (a) => {
          const id = givenText(a, 'connectionId');
          if (id === undefined) return failure('Missing the connection id.');
          const nodeId = givenText(a, 'nodeId');
          if (nodeId === undefined) return failure('Missing the node id.');
          const found = await this.reloaded(id);
          if (!found.ok) return failure(found.message);
          const state = this.router.getWorkflowState();
          const node = state.ok ? state.value.nodes.find((n) => n.id === nodeId) : undefined;
          if (!node) return failure(`Node '${nodeId}' is not on the canvas.`);
          if (!('connectionId' in node.data) && !CONNECTION_NODE_KINDS.includes(node.kind))
            return failure(`Nodes of kind '${node.kind}' do not use a connection.`);
          const updated = this.router.updateNode(nodeId, { data: { ...node.data, connectionId: id } });
          if (!updated.ok) return failure(updated.error || 'Failed to assign the connection.');
          this.session.record(`Pointed ${node.name} at connection ${quoted(found.record.name)}`);
          return success({ nodeId, connectionId: id }, { revertable: true });
        },
      },
      {
        id: 'connector_list',
        label: 'List connectors',
        description: 'Lists installed and built-in connectors with their steps and missing credentials.',
        surface: 'connections',
        access: 'read',
        risk: 'silent',
        minLevel: 'builder',
        activity: () => 'Listing connectors',
        run: async () => {
          await this.connectors.refresh();
          await this.connectors.refreshSecretPresence();
          const connectors = this.connectors.connectors().map((c) => ({
            id: c.id,
            name: c.bundle.name,
            version: c.bundle.version,
            builtIn: isBuiltinConnectorId(c.id),
            connectionType: c.bundle.connection.type,
            connectionId: c.connectionId ?? null,
            missingSecretKeys: this.connectors.missingSecretKeys(c),
            steps: c.bundle.steps.map((st) => ({
              id: st.id,
              label: st.label,
              kind: st.kind,
              ...(st.description !== undefined ? { description: st.description } : {}),
            })),
          }));
          return success({ connectors });
        },
      },
      {
        id: 'connector_add_step',
        label: 'Add a connector step to the canvas',
        description: 'Adds one step of an installed connector to the canvas.',
        surface: 'connections',
        access: 'write',
        risk: 'silent',
        minLevel: 'builder',
        graphEdit: true,
        params: {
          connectorId: stringParam('Id of the connector, from connector_list.', true),
          stepId: stringParam('Id of the step, from connector_list.', true),
        },
        activity: (a) => `Adding connector step ${quoted(givenText(a, 'stepId') ?? 'a step')}`,
        run: (a) => {
          const connectorId = givenText(a, 'connectorId');
          if (connectorId === undefined) return failure('Missing the connector id.');
          const stepId = givenText(a, 'stepId');
          if (stepId === undefined) return failure('Missing the step id.');
          const connector = this.connectors.byId().get(connectorId);
          if (!connector) return failure(`Connector '${connectorId}' is not installed.`);
          const entryId = connectorStepEntryId(connectorId, stepId);
          if (!this.connectors.catalogEntryFor(entryId)) {
            const ids = connector.bundle.steps.map((st) => st.id);
            const available = ids.length > 0 ? ` (available: ${ids.join(', ')}).` : '.';
            return failure(`Connector '${connector.bundle.name}' has no step '${stepId}'${available}`);
          }
          const added = this.router.addNode(entryId, this.graphSet.nextPosition());
          if (!added.ok) return failure(added.error || 'Failed to add the step.');
          const node = added.value;
          // Recorded so a turn of only connector steps still offers Revert for them.
          this.session.record(`Added ${node.name} (${stepId})`);
          const message = connector.connectionId
            ? undefined
            : `Added ${quoted(node.name)}. It has no connection bound yet - assign one before running it.`;
          return success({ nodeId: node.id, name: node.name, kind: node.kind }, { revertable: true, ...(message ? { message } : {}) });
        },
      },
      {
        id: 'connector_remove',
        label: 'Remove a connector',
        description: 'Removes an installed connector (built-in ones cannot be removed).',
        surface: 'connections',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: { connectorId: stringParam('Id of the connector, from connector_list.', true) },
        activity: (a) => `Removing connector ${quoted(givenText(a, 'connectorId') ?? 'the connector')}`,
        confirmSummary: (a) => {
          const id = givenText(a, 'connectorId');
          const connector = id === undefined ? undefined : this.connectors.byId().get(id);
          const n = connector?.bundle.steps.length ?? 0;
          return `Remove connector ${quoted(connector?.bundle.name ?? id ?? 'the connector')} and its ${n} palette ${n === 1 ? 'step' : 'steps'}? Nodes already on a canvas are unaffected.`;
        },
        run: async (a) => {
          const connectorId = givenText(a, 'connectorId');
          if (connectorId === undefined) return failure('Missing the connector id.');
          await this.connectors.refresh();
          const connector = this.connectors.byId().get(connectorId);
          if (!connector) return failure(`Connector '${connectorId}' is not installed.`);
          await this.connectors.remove(connectorId);
          return success({ connectorId, name: connector.bundle.name }, { revertable: false });
        },
      },
    ];
  }
}
