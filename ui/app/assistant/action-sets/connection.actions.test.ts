import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { node } from '../../canvas/testing/fixtures';
import { BUILTIN_CONNECTOR_BUNDLES, ConnectionService, ConnectorService } from '../../connections';
import { StorageService, type WorkflowGraph } from '../../workflow';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const http = { ...node('data-http-request'), id: 'h', name: 'Fetch leads' };
const writer = { ...node('agent-writer'), id: 'w', name: 'Writer' };
const graph: WorkflowGraph = { nodes: [http, writer], connections: [] };

/** The desktop app with a keychain held by the host stand-in; "Lead triage" (saved) uses connection "c-used". */
async function bed() {
  const a = await setupActionSetsBed({ desktop: true, database: true });
  const keychain = new Map<string, string>();
  a.bed.host.handle('set_secret', (args) => {
    const value = String(args['value']);
    if (value === '') keychain.delete(String(args['key']));
    else keychain.set(String(args['key']), value);
    return null;
  });
  a.bed.host.handle('has_secret', (args) => keychain.has(String(args['key'])));
  const connections = TestBed.inject(ConnectionService);
  const storage = TestBed.inject(StorageService);
  a.load(graph);
  a.session.begin('test');
  return { ...a, keychain, connections, storage };
}

async function createCrm(a: Awaited<ReturnType<typeof bed>>) {
  const made = await a.registry.execute(
    'connection_create',
    { name: 'CRM', type: 'http', secretKeys: ['token'], config: { baseUrl: 'https://crm.test', port: 5432, ssl: null } },
    { confirmed: true },
  );
  return (made.data as { connectionId: string }).connectionId;
}

describe('connection_create', () => {
  it('asks with the type and name, stores non-secret fields only, and points at the Connections panel', async () => {
    const a = await bed();
    a.bed.confirmAnswers.push(true);
    const made = await a.registry.execute('connection_create', {
      name: 'CRM',
      type: 'http',
      secretKeys: ['token'],
      config: { baseUrl: 'https://crm.test', port: 5432, ssl: null },
    });
    expect(a.bed.confirms).toEqual([
      {
        title: 'Create a connection',
        message: 'Create the http connection "CRM"? You will need to enter its secret values in the Connections panel.',
      },
    ]);
    expect(made).toMatchObject({
      ok: true,
      revertable: false,
      message: 'Created "CRM"; enter its secret values in the Connections panel.',
    });
    const stored = a.connections.connections()[0]!;
    expect([stored.config, stored.secretKeys, stored.allowWrites]).toEqual([
      { baseUrl: 'https://crm.test', port: '5432' },
      ['token'],
      undefined,
    ]);
    expect(a.registry.turnTouchedGraph()).toBe(false);
    expect(a.registry.nonRevertableEffects()).toEqual(['Creating connection "CRM"']);
  });

  it.each([
    [{ name: '', type: 'http' }, 'Missing the connection name.'],
    [{ name: 'X', type: 'ftp' }, "Invalid parameter 'type': expected one of http, oauth2, sql, aws-sigv4, smtp."],
  ])('%j fails with %s', async (args, message) => {
    const a = await bed();
    expect((await a.registry.execute('connection_create', args, { confirmed: true })).message).toBe(message);
    expect(a.connections.connections()).toEqual([]);
  });

  it('without secret names says only that it was created', async () => {
    const a = await bed();
    const made = await a.registry.execute('connection_create', { name: 'DB', type: 'sql', allowWrites: 'true' }, { confirmed: true });
    expect(made.message).toBe('Created "DB".');
    expect(a.connections.connections()[0]!.allowWrites).toBe(true);
  });
});

describe('connection_list', () => {
  it('says which secrets are stored, never their values, and which saved workflows use it', async () => {
    const a = await bed();
    const id = await createCrm(a);
    await a.connections.writeSecret(id, 'token', 'tok-very-secret-value');
    await a.storage.saveWorkflow(
      savedSpec('wf-a', 'Lead triage', undefined, { nodes: [{ ...http, data: { ...http.data, connectionId: id } }], connections: [] }),
    );
    const listed = await a.registry.execute('connection_list', {});
    expect(listed.data).toEqual({
      connections: [
        {
          id,
          name: 'CRM',
          type: 'http',
          config: { baseUrl: 'https://crm.test', port: '5432' },
          authMode: 'none',
          allowWrites: false,
          secrets: { token: true },
          usedBy: ['Lead triage'],
        },
      ],
      secretsSupported: true,
    });
    expect(JSON.stringify(listed)).not.toContain('tok-very-secret-value');
  });
});

describe('connection_update and connection_delete', () => {
  it.each([
    ['connection_update', { connectionId: 'c-x', name: 'N' }, "Connection 'c-x' was not found."],
    ['connection_delete', { connectionId: 'c-x' }, "Connection 'c-x' was not found."],
  ])('%s %j fails with %s', async (id, args, message) => {
    const a = await bed();
    expect((await a.registry.execute(id, args, { confirmed: true })).message).toBe(message);
  });

  it('an update needs a field; only allowWrites false is a valid update that turns writes off', async () => {
    const a = await bed();
    const made = await a.registry.execute('connection_create', { name: 'DB', type: 'sql', allowWrites: true }, { confirmed: true });
    const connectionId = (made.data as { connectionId: string }).connectionId;
    expect((await a.registry.execute('connection_update', { connectionId }, { confirmed: true })).message).toBe(
      'Nothing to update: pass name, type, config, secretKeys or allowWrites.',
    );
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('connection_update', { connectionId, allowWrites: false })).toEqual({
      ok: true,
      data: { connectionId, name: 'DB' },
      revertable: false,
    });
    expect(a.connections.connections()[0]!.allowWrites).toBe(false);
    expect(a.bed.confirms.at(-1)!.message).toBe('Update connection "DB"? Workflows using it pick up the change on their next run.');
  });

  it('a delete names the workflows that use it and removes the stored secrets', async () => {
    const a = await bed();
    const id = await createCrm(a);
    await a.connections.writeSecret(id, 'token', 'tok-1234567890');
    await a.storage.saveWorkflow(
      savedSpec('wf-a', 'Lead triage', undefined, { nodes: [{ ...http, data: { connectionId: id } }], connections: [] }),
    );
    await a.workflow.reloadLibrary();
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('connection_delete', { connectionId: id })).toEqual({
      ok: true,
      data: { connectionId: id, name: 'CRM' },
      revertable: false,
    });
    expect(a.bed.confirms.at(-1)).toEqual({
      title: 'Delete a connection',
      message: 'Delete connection "CRM" and its stored secrets? This cannot be undone.\n\nUsed by: Lead triage.',
    });
    expect([a.keychain.size, a.connections.connections().length]).toEqual([0, 0]);
  });
});

describe('connection_assign_node', () => {
  it('points a fresh HTTP step at the connection as a revertable edit with its record', async () => {
    const a = await bed();
    const id = await createCrm(a);
    expect(await a.registry.execute('connection_assign_node', { connectionId: id, nodeId: 'h' })).toEqual({
      ok: true,
      data: { nodeId: 'h', connectionId: id },
      revertable: true,
    });
    expect(a.workflow.graph().nodes[0]!.data['connectionId']).toBe(id);
    expect(a.session.activeOps()).toEqual(['Pointed Fetch leads at connection "CRM"']);
    expect(a.registry.describe('connection_assign_node', { connectionId: id, nodeId: 'h' })).toBe('Assigning connection "CRM"');
  });

  it.each([
    [{ connectionId: 'c-x', nodeId: 'h' }, "Connection 'c-x' was not found."],
    [{ connectionId: 'CRM', nodeId: 'gone' }, "Node 'gone' is not on the canvas."],
    [{ connectionId: 'CRM', nodeId: 'w' }, "Nodes of kind 'agent' do not use a connection."],
  ])('%j fails with %s', async (args, message) => {
    const a = await bed();
    const id = await createCrm(a);
    const given = { ...args, connectionId: args.connectionId === 'CRM' ? id : args.connectionId };
    expect((await a.registry.execute('connection_assign_node', given)).message).toBe(message);
    expect(a.workflow.graph().nodes.map((n) => n.data['connectionId'])).toEqual([undefined, undefined]);
  });
});

describe('connectors', () => {
  const rest = BUILTIN_CONNECTOR_BUNDLES[0]!;
  const builtIn = 'builtin:cx-rest-api';
  /** The REST bundle installed from a file under its own id, bound to a new connection. */
  async function installed(a: Awaited<ReturnType<typeof bed>>) {
    const result = await TestBed.inject(ConnectorService).install(
      { ...rest, id: 'cx-acme', name: 'Acme REST' },
      { config: { baseUrl: 'https://api.example.test' } },
    );
    if (!result.ok) throw new Error(`the install failed: ${JSON.stringify(result)}`);
    return result.connector;
  }

  it('lists built-in and installed connectors with their steps and missing secrets', async () => {
    const a = await bed();
    const acme = await installed(a);
    const { connectors } = (await a.registry.execute('connector_list', {})).data as { connectors: Record<string, unknown>[] };
    const listed = connectors.map((c) => [c['id'], c['builtIn'], c['connectionType'], c['connectionId'] !== null]);
    expect(listed).toEqual([
      [builtIn, true, 'http', false],
      ['builtin:cx-sql-reporting', true, 'sql', false],
      [acme.id, false, 'http', true],
    ]);
    expect(connectors[0]).toMatchObject({ name: 'REST API (generic)', version: '1.0.0', connectionId: null });
    expect((connectors[0]!['steps'] as { id: string }[]).map((s) => s.id)).toEqual(rest.steps.map((s) => s.id));
    expect(connectors[2]!['missingSecretKeys']).toEqual(TestBed.inject(ConnectorService).missingSecretKeys(acme));
    expect(connectors[2]!['missingSecretKeys']).not.toEqual([]);
  });

  it.each([
    [{}, 'Missing the connector id.'],
    [{ connectorId: builtIn }, 'Missing the step id.'],
    [{ connectorId: 'nope', stepId: 'x' }, "Connector 'nope' is not installed."],
    [
      { connectorId: builtIn, stepId: 'x' },
      `Connector 'REST API (generic)' has no step 'x' (available: ${rest.steps.map((s) => s.id).join(', ')}).`,
    ],
  ])('connector_add_step %j fails with %s', async (args, message) => {
    const a = await bed();
    expect(await a.registry.byId('connector_add_step')!.run(args)).toEqual({ ok: false, message });
  });

  it('adds a step as a revertable canvas edit recorded in the AI edit; an unbound connector says so', async () => {
    const a = await bed();
    const acme = await installed(a);
    const step = rest.steps[1]!;
    const unbound = await a.registry.execute('connector_add_step', { connectorId: builtIn, stepId: step.id });
    const nodeId = (unbound.data as { nodeId: string }).nodeId;
    const added = a.workflow.graph().nodes.find((n) => n.id === nodeId)!;
    expect(unbound).toEqual({
      ok: true,
      data: { nodeId, name: added.name, kind: added.kind },
      message: `Added "${added.name}". It has no connection bound yet - assign one before running it.`,
      revertable: true,
    });
    const bound = await a.registry.execute('connector_add_step', { connectorId: acme.id, stepId: step.id });
    expect(bound.message).toBeUndefined();
    const boundNode = a.workflow.graph().nodes.find((n) => n.id === (bound.data as { nodeId: string }).nodeId)!;
    expect(boundNode.data['connectionId']).toBe(acme.connectionId);
    expect(a.session.activeOps()).toEqual([`Added ${added.name} (${step.id})`, `Added ${boundNode.name} (${step.id})`]);
    expect(a.registry.nonRevertableEffects()).toEqual([]);
    expect(a.registry.turnTouchedGraph()).toBe(true);
  });

  it('removes an installed connector after asking; a built-in one is refused', async () => {
    const a = await bed();
    const acme = await installed(a);
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('connector_remove', { connectorId: acme.id })).toEqual({
      ok: true,
      data: { connectorId: acme.id, name: 'Acme REST' },
      revertable: false,
    });
    const n = rest.steps.length;
    expect(a.bed.confirms).toEqual([
      {
        title: 'Remove a connector',
        message: `Remove connector "Acme REST" and its ${n} palette steps? Nodes already on a canvas are unaffected.`,
      },
    ]);
    expect(TestBed.inject(ConnectorService).byId().has(acme.id)).toBe(false);
    expect(await a.registry.execute('connector_remove', { connectorId: builtIn }, { confirmed: true })).toEqual({
      ok: false,
      message: 'Built-in connectors cannot be removed.',
      revertable: false,
    });
    expect((await a.registry.execute('connector_remove', { connectorId: acme.id }, { confirmed: true })).message).toBe(
      `Connector '${acme.id}' is not installed.`,
    );
    expect(a.registry.nonRevertableEffects()).toEqual([`Removing connector "${acme.id}"`]);
  });
});
