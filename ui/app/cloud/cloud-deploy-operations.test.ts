import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectionStore } from '../connections';
import type { RunEvent } from '../engine';
import { TerminalService } from '../runs';
import { CLOUD_CONSOLE } from './cloud-console';
import { ToastService } from '../frame';
import { LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { ATTACHED_SKILL_SYNC, WorkflowVersionService, type WorkflowSpec } from '../workflow';
import { AwsDeployConfig } from './aws-config.service';
import { AwsRequestService } from './aws-request.service';
import { CapabilityService } from './capability.service';
import { CloudDeployService } from './cloud-deploy.service';
import { DeployConfigService } from './deploy-config.service';
import { DEPLOYED_RUN_CONTROLLER, MONITOR_SOCKET, type MonitorSocket, type RemoteSenders } from './deployed-run';
import { CloudApiStandIn, FakeMonitorSocket as FakeSocket, type RecordedRequest } from './testing';

const worker = new CloudApiStandIn();
let workerBase = '';
beforeAll(async () => {
  workerBase = await worker.start();
});
afterAll(() => worker.stop());
beforeEach(() => {
  worker.requests.length = 0;
  worker.reply = () => ({ status: 200, body: {} });
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

interface Options {
  desktop?: boolean;
  provider?: 'zelkor' | 'cloudflare' | 'aws';
  workerUrl?: string;
  cloudFolder?: string;
  token?: string;
  host?: FakeHostBridge;
  aws?: { triggerApiUrl: string; monitorUrl: string };
}

function setUp(options: Options = {}) {
  const host = options.host ?? new FakeHostBridge({ isDesktop: options.desktop ?? true });
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify(options.provider ?? 'cloudflare'));
  storage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(options.workerUrl ?? workerBase));
  storage.setItem('zelkor.layout.cloudFolder', JSON.stringify(options.cloudFolder ?? '/data/deploy/cloud'));
  storage.setItem('zelkor.layout.defaultProvider', JSON.stringify('anthropic'));
  storage.setItem('zelkor.layout.defaultModel', JSON.stringify('claude-x'));
  const sockets: FakeSocket[] = [];
  const applied: RunEvent[] = [];
  const senders: (RemoteSenders | null)[] = [];
  const synced: unknown[] = [];
  const providers: unknown[] = [
    provideFakeHostBridge(host),
    { provide: LOCAL_STORAGE, useValue: storage },
    { provide: CLOUD_CONSOLE, useExisting: TerminalService },
    {
      provide: DEPLOYED_RUN_CONTROLLER,
      useValue: { apply: (e: RunEvent) => applied.push(e), setRemoteSenders: (s: RemoteSenders | null) => senders.push(s) },
    },
    {
      provide: MONITOR_SOCKET,
      useValue: (url: string) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
    },
    { provide: ATTACHED_SKILL_SYNC, useValue: (graph: unknown) => synced.push(graph) },
  ];
  if (options.aws) {
    const aws = options.aws;
    providers.push(
      {
        provide: AwsDeployConfig,
        useValue: { triggerApiUrl: () => aws.triggerApiUrl, monitorApiUrl: () => '', cloudAwsDirectory: () => '', valid: () => true },
      },
      {
        provide: AwsRequestService,
        useValue: { send: async () => ({ ok: false, message: 'no' }), monitorUrl: async () => ({ ok: true, url: aws.monitorUrl }) },
      },
    );
  }
  TestBed.configureTestingModule({ providers: providers as never[] });
  const cloud = TestBed.inject(CloudDeployService);
  if (options.token) cloud.setToken(options.token);
  const connections = TestBed.inject(ConnectionStore);
  vi.spyOn(connections, 'list').mockResolvedValue([
    {
      id: 'conn-db',
      name: 'Orders DB',
      type: 'postgres',
      config: { host: 'db.example.com' },
      secretKeys: ['password'],
      auth: { type: 'none' },
      createdAt: 1,
      updatedAt: 1,
      secretsPresent: 1,
      missingSecretKeys: [],
    } as never,
  ]);
  const versions = TestBed.inject(WorkflowVersionService);
  const recordDeploy = vi.spyOn(versions, 'recordDeploy').mockResolvedValue({} as never);
  const unmarkDeployed = vi.spyOn(versions, 'unmarkDeployed').mockImplementation(() => undefined);
  return {
    cloud,
    host,
    storage,
    sockets,
    applied,
    senders,
    synced,
    recordDeploy,
    unmarkDeployed,
    toast: TestBed.inject(ToastService),
    terminal: TestBed.inject(TerminalService),
    capability: TestBed.inject(CapabilityService),
    deployConfig: TestBed.inject(DeployConfigService),
  };
}

const lastToast = (toast: ToastService) => {
  const entry = toast.entries().at(-1);
  return entry ? { severity: entry.severity, summary: entry.summary, detail: entry.detail } : null;
};
const lines = (terminal: TerminalService, channel: string) =>
  terminal
    .entries()
    .filter((e) => e.channel === channel)
    .map((e) => `${e.level}: ${e.message}`);
const seen = (requests: RecordedRequest[]) => requests.map((r) => `${r.method} ${r.path}${r.query}`);

type Json = Record<string, unknown>;
function node(id: string, kind: string, data: Json = {}): Json {
  return { id, name: id, kind, category: 'tool', icon: '', position: { x: 0, y: 0 }, ports: [], data };
}
function specOf(nodes: Json[]): WorkflowSpec {
  return {
    version: 1,
    id: 'wf-orders',
    name: 'Orders',
    graph: { nodes, connections: [] },
    savedAt: '2026-01-01T00:00:00.000Z',
  } as unknown as WorkflowSpec;
}

const instancePath = '/agents/workflow-agent/wf-orders';

describe('pushWorkflow', () => {
  it('pushes connections, reads the inventory, uploads the materialised spec and records the deploy', async () => {
    worker.reply = (r) =>
      r.method === 'GET'
        ? { status: 200, body: { connections: [{ id: 'conn-db', type: 'postgres' }] } }
        : { status: 200, body: { ok: true } };
    const { cloud, toast, recordDeploy, synced } = setUp();
    const spec = specOf([node('agent-1', 'agent', { prompt: 'Hi' })]);
    const phases: (string | null)[] = [];
    const pushing = cloud.pushWorkflow(spec);
    phases.push(cloud.pushPhase());
    expect(await cloud.pushWorkflow(spec)).toBe(false);
    expect(await pushing).toBe(true);
    expect(phases).toEqual(['connections']);
    expect(seen(worker.requests)).toEqual([
      `POST ${instancePath}/connections`,
      `GET ${instancePath}/connections`,
      `POST ${instancePath}/workflow`,
    ]);
    const pushedConnections = JSON.parse(worker.requests[0].body ?? '{}') as { connections: Json[] };
    expect(pushedConnections.connections[0]).not.toHaveProperty('secretsPresent');
    expect(pushedConnections.connections[0]).not.toHaveProperty('missingSecretKeys');
    const uploaded = JSON.parse(worker.requests[2].body ?? '{}') as WorkflowSpec;
    expect(uploaded.graph.nodes[0].data).toMatchObject({ prompt: 'Hi', provider: 'anthropic', model: 'claude-x', temperature: 0.7 });
    expect(synced.length).toBe(1);
    expect(recordDeploy).toHaveBeenCalledWith(spec);
    expect(spec.graph.nodes[0].data).toEqual({ prompt: 'Hi' });
    expect(cloud.deployedStatusFor('wf-orders')).toMatchObject({ hasWorkflow: true });
    expect(cloud.deployedStatusFor('wf-orders')?.savedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(lastToast(toast)).toEqual({ severity: 'success', summary: 'Workflow pushed', detail: '"Orders" is live in the cloud.' });
    expect(cloud.pushing()).toBe(false);
    expect(cloud.pushPhase()).toBeNull();
  });

  it('aborts on one error and two warnings with every line in the problems tab and no upload', async () => {
    worker.reply = (r) => (r.method === 'GET' ? { status: 200, body: { connections: [] } } : { status: 200, body: { ok: true } });
    const { cloud, toast, terminal } = setUp();
    const spec = specOf([
      node('sql', 'sql-query', { driver: 'sqlite', query: 'select 1' }),
      node('h1', 'http-request', { url: '{{ input.a }}' }),
      node('h2', 'http-request', { url: '{{ input.b }}' }),
    ]);
    expect(await cloud.pushWorkflow(spec)).toBe(false);
    expect(lastToast(toast)).toEqual({
      severity: 'error',
      summary: 'Push aborted',
      detail: '1 problem would prevent this workflow from running on Cloudflare Worker.',
    });
    const problems = lines(terminal, 'problems');
    expect(problems.length).toBe(3);
    expect(problems.filter((l) => l.startsWith('error: ')).length).toBe(1);
    expect(problems.filter((l) => l.startsWith('warning: ')).length).toBe(2);
    expect(cloud.lastPushFindings().length).toBe(3);
    expect(seen(worker.requests)).not.toContain(`POST ${instancePath}/workflow`);
  });

  it('hands an editor-level push to the proposer and sends nothing to the worker', async () => {
    const { cloud, capability } = setUp();
    capability.resolveFrom('editor');
    const proposed: unknown[] = [];
    cloud.specProposer = async (spec) => {
      proposed.push(spec);
      return true;
    };
    expect(await cloud.pushWorkflow(specOf([node('agent-1', 'agent')]))).toBe(true);
    expect((proposed[0] as WorkflowSpec).graph.nodes[0].data).toMatchObject({ provider: 'anthropic', model: 'claude-x' });
    expect(worker.requests).toEqual([]);
  });

  it('without a proposer asks the editor to update', async () => {
    const { cloud, capability, toast } = setUp();
    capability.resolveFrom('editor');
    expect(await cloud.pushWorkflow(specOf([]))).toBe(false);
    expect(lastToast(toast)?.summary).toBe('Submit for review');
    expect(worker.requests).toEqual([]);
  });

  it.each([
    {
      name: 'connection metadata refused with an error text',
      reply: (r: RecordedRequest) =>
        r.method === 'POST' && r.path.endsWith('/connections')
          ? { status: 500, body: { error: 'vault sealed' } }
          : { status: 200, body: {} },
      detail: 'vault sealed',
    },
    {
      name: 'connection metadata refused without a text',
      reply: (r: RecordedRequest) =>
        r.method === 'POST' && r.path.endsWith('/connections') ? { status: 502, body: 'gateway' } : { status: 200, body: {} },
      detail: 'Could not push connection metadata (HTTP 502).',
    },
    {
      name: 'the inventory unreadable',
      reply: (r: RecordedRequest) => (r.method === 'GET' ? { status: 503, body: {} } : { status: 200, body: {} }),
      detail: "Could not read the worker's connection inventory (HTTP 503).",
    },
  ])('fails as "Push failed" when $name', async ({ reply, detail }) => {
    worker.reply = reply;
    const { cloud, toast } = setUp();
    expect(await cloud.pushWorkflow(specOf([]))).toBe(false);
    expect(lastToast(toast)).toEqual({ severity: 'error', summary: 'Push failed', detail });
    expect(cloud.pushing()).toBe(false);
  });

  it('keeps only well-formed findings of a refused upload', async () => {
    // The error body is the call's detail: its findings list is read entry by entry.
    const findings = [
      { severity: 'error', message: 'Node "x" cannot run here.' },
      { severity: 'error', message: { html: '<img onerror>' } },
      'junk',
    ];
    worker.reply = (r) =>
      r.method === 'POST' && r.path.endsWith('/workflow')
        ? { status: 422, body: { error: 'Workflow refused', findings } }
        : { status: 200, body: { connections: [] } };
    const { cloud, toast, terminal } = setUp();
    expect(await cloud.pushWorkflow(specOf([]))).toBe(false);
    expect(lastToast(toast)).toEqual({ severity: 'error', summary: 'Push failed', detail: 'Workflow refused' });
    expect(lines(terminal, 'problems')).toEqual(['error: Node "x" cannot run here.']);
    expect(cloud.lastPushFindings()).toEqual([{ severity: 'error', message: 'Node "x" cannot run here.' }]);
  });

  it('refuses a read-only preview and a missing worker URL before any request', async () => {
    const { cloud, toast } = setUp({ workerUrl: '' });
    expect(await cloud.pushWorkflow(specOf([]))).toBe(false);
    expect(lastToast(toast)).toEqual({
      severity: 'warning',
      summary: 'Set the worker URL',
      detail: 'Enter your deployed worker URL first.',
    });
    expect(worker.requests).toEqual([]);
  });
});

describe('the live monitor', () => {
  it('opens with the token in the socket address, installs the senders and feeds only run events to apply', async () => {
    const { cloud, sockets, applied, senders, terminal } = setUp({ token: 'tok-1' });
    await cloud.connect('wf-orders');
    expect(cloud.connection()).toBe('connecting');
    const socket = sockets[0];
    expect(socket.url).toBe(`${workerBase.replace('http', 'ws')}${instancePath}?token=tok-1`);
    socket.open();
    expect(cloud.connected()).toBe(true);
    expect(lines(terminal, 'run')).toContain('success: Cloud monitor connected (wf-orders).');
    expect(lines(terminal, 'run').join('\n')).not.toContain('tok-1');
    socket.message('not json');
    socket.message('{"type":"monitor-synced"}');
    socket.message('{"type":"shell-exec","runId":"r"}');
    socket.message('{"type":"node-started","runId":"r1","nodeId":"n1"}');
    expect(applied).toEqual([{ type: 'node-started', runId: 'r1', nodeId: 'n1' }]);
    expect(cloud.connected()).toBe(true);
    senders.at(-1)?.remoteApprovalSender('req-1', true);
    senders.at(-1)?.remoteQuestionSender('req-2', 'yes');
    senders.at(-1)?.remoteEventSender('order-7', { paid: true });
    expect(socket.sent.map((m) => JSON.parse(m) as unknown)).toEqual([
      { type: 'approval', requestId: 'req-1', approved: true },
      { type: 'question', requestId: 'req-2', response: 'yes' },
      { type: 'event', correlationKey: 'order-7', payload: { paid: true } },
    ]);
  });

  it('acts only on the second of two quick connects', async () => {
    const { cloud, sockets, applied } = setUp();
    await cloud.connect('wf-a');
    await cloud.connect('wf-b');
    const [first, second] = sockets;
    expect(first.closed).toBe(true);
    second.open();
    first.message('{"type":"run-started","runId":"old"}');
    second.message('{"type":"run-started","runId":"new"}');
    first.closeWith(1000);
    expect(applied.map((e) => e.runId)).toEqual(['new']);
    expect(cloud.connection()).toBe('connected');
    expect(cloud.monitorWorkflowId()).toBe('wf-b');
  });

  it('a close with 4001 shows the rejection and leaves the editor disconnected without senders', async () => {
    const { cloud, sockets, senders, toast } = setUp();
    await cloud.connect('wf-orders');
    sockets[0].open();
    sockets[0].closeWith(4001);
    expect(cloud.connection()).toBe('disconnected');
    expect(senders.at(-1)).toBeNull();
    expect(lastToast(toast)).toEqual({
      severity: 'error',
      summary: 'Cloud monitor rejected',
      detail: 'Token mismatch - check the Cloud dialog.',
    });
    expect(cloud.send({ type: 'stop' })).toBe(false);
  });

  it('on AWS every message carries the workflow id', async () => {
    const { cloud, sockets } = setUp({
      provider: 'aws',
      aws: { triggerApiUrl: 'https://api.example.com', monitorUrl: 'wss://monitor.example.com/?sig=1' },
    });
    await cloud.connect('wf-orders');
    expect(sockets[0].url).toBe('wss://monitor.example.com/?sig=1');
    sockets[0].open();
    cloud.stopRemote();
    cloud.triggerRemote('hello');
    expect(sockets[0].sent.map((m) => JSON.parse(m) as unknown)).toEqual([
      { type: 'stop', workflowId: 'wf-orders' },
      { type: 'trigger', input: 'hello', workflowId: 'wf-orders' },
    ]);
  });

  it.each([
    ['a plain-http remote worker', 'http://worker.example.com'],
    ['no worker URL', ''],
  ])('opens no socket for %s', async (_name, workerUrl) => {
    const { cloud, sockets, toast } = setUp({ workerUrl, token: 'tok-1' });
    await cloud.connect('wf-orders');
    expect(sockets).toEqual([]);
    expect(cloud.connection()).toBe('disconnected');
    expect(JSON.stringify(toast.entries())).not.toContain('tok-1');
  });

  it('triggerRemote while disconnected warns; a socket error on the current socket toasts', async () => {
    const { cloud, sockets, toast } = setUp();
    cloud.triggerRemote('x');
    expect(lastToast(toast)).toEqual({ severity: 'warning', summary: 'Not connected', detail: 'Connect the cloud monitor first.' });
    await cloud.connect('wf-orders');
    sockets[0].onerror?.({});
    expect(lastToast(toast)?.summary).toBe('Cloud monitor error');
  });
});

describe('the worker deploy and its secrets', () => {
  function wranglerHost(exitCode = 0) {
    const host = new FakeHostBridge().handle('write_workflow_file', null).handle('run_streamed_command', (args) => {
      host.emit('process-output-event', { requestId: args['requestId'], stream: 'stdout', line: 'Uploaded team-a' });
      host.emit('process-output-event', { requestId: args['requestId'], stream: 'stderr', line: 'warn: old' });
      return { success: exitCode === 0, exitCode };
    });
    return host;
  }

  it('writes the override file and deploys with it when a setting is set', async () => {
    const host = wranglerHost();
    const { cloud, deployConfig, toast, terminal } = setUp({ host });
    deployConfig.setWorkerName('Team-A');
    await cloud.deploy();
    expect(host.callsOf('write_workflow_file')).toEqual([
      { path: '/data/deploy/cloud/wrangler.byo.jsonc', content: deployConfig.buildOverrideConfig() },
    ]);
    expect(host.callsOf('run_streamed_command')).toEqual([
      { requestId: 'deploy-1', cwd: '/data/deploy/cloud', program: 'npx', args: ['wrangler', 'deploy', '--config', 'wrangler.byo.jsonc'] },
    ]);
    expect(lines(terminal, 'run')).toEqual([
      'info: Wrote wrangler.byo.jsonc (generated, gitignored).',
      'info: $ npx wrangler deploy --config wrangler.byo.jsonc',
      'info: Uploaded team-a',
      'warning: warn: old',
    ]);
    expect(lastToast(toast)).toEqual({ severity: 'success', summary: 'Deployed', detail: 'Worker published. Push your workflow next.' });
    expect(cloud.deploying()).toBe(false);
  });

  it('runs a plain deploy and writes no file with all three settings empty; a failed exit names its code', async () => {
    const host = wranglerHost(1);
    const { cloud, toast } = setUp({ host });
    await cloud.deploy();
    expect(host.callsOf('write_workflow_file')).toEqual([]);
    expect(host.callsOf('run_streamed_command')[0]['args']).toEqual(['wrangler', 'deploy']);
    expect(lastToast(toast)).toEqual({ severity: 'error', summary: 'Deploy failed', detail: 'wrangler exited with code 1.' });
  });

  it.each([
    { name: 'outside the desktop app', options: { desktop: false }, summary: 'Desktop only' },
    { name: 'without a runtime folder', options: { cloudFolder: '' }, summary: 'Set up the deploy runtime' },
  ])('refuses to deploy $name', async ({ options, summary }) => {
    const { cloud, toast } = setUp(options);
    await cloud.deploy();
    expect(lastToast(toast)?.summary).toBe(summary);
  });

  it('refuses invalid overrides, and a failed override write stops the deploy', async () => {
    const { cloud, deployConfig, toast } = setUp({
      host: new FakeHostBridge().handle('run_streamed_command', { success: true, exitCode: 0 }),
    });
    deployConfig.setAccountId('not-hex');
    await cloud.deploy();
    expect(lastToast(toast)).toEqual({
      severity: 'warning',
      summary: 'Check your Cloud settings',
      detail: 'The account id, worker name or portal domain looks wrong.',
    });
    TestBed.resetTestingModule();
    const host = new FakeHostBridge().handle('write_workflow_file', () => {
      throw new Error('Permission denied');
    });
    const second = setUp({ host });
    second.deployConfig.setWorkerName('team-a');
    await second.cloud.deploy();
    expect(lastToast(second.toast)).toEqual({
      severity: 'error',
      summary: 'Could not write the deploy config',
      detail: 'Permission denied',
    });
    expect(host.callsOf('run_streamed_command')).toEqual([]);
    expect(second.cloud.deploying()).toBe(false);
  });

  it('puts a worker secret with its value on standard input only', async () => {
    const host = wranglerHost();
    const { cloud, toast, terminal } = setUp({ host });
    await cloud.putWorkerSecret('ANTHROPIC_API_KEY', '  sk-secret-value  ');
    const call = host.callsOf('run_streamed_command')[0];
    expect(call).toEqual({
      requestId: 'secret-1',
      cwd: '/data/deploy/cloud',
      program: 'npx',
      args: ['wrangler', 'secret', 'put', 'ANTHROPIC_API_KEY'],
      stdinData: 'sk-secret-value',
    });
    expect(lines(terminal, 'run')[0]).toBe('info: $ npx wrangler secret put ANTHROPIC_API_KEY');
    expect(JSON.stringify([terminal.entries(), toast.entries()])).not.toContain('sk-secret-value');
    expect(lastToast(toast)).toEqual({ severity: 'success', summary: 'Secret saved', detail: 'ANTHROPIC_API_KEY is set on your worker.' });
    expect(cloud.savingSecret()).toBeNull();
  });

  it.each([
    { name: 'a lower-case name', secret: 'my_key', value: 'v', summary: 'Invalid secret name', detail: 'my_key' },
    { name: 'a blank value', secret: 'MY_KEY', value: '   ', summary: 'Empty value', detail: 'Paste the secret value first.' },
  ])('refuses $name without running wrangler', async ({ secret, value, summary, detail }) => {
    const host = wranglerHost();
    const { cloud, toast } = setUp({ host });
    await cloud.putWorkerSecret(secret, value);
    expect(lastToast(toast)).toMatchObject({ summary, detail });
    expect(host.callsOf('run_streamed_command')).toEqual([]);
  });
});

describe('testConnection', () => {
  it.each([
    [200, 'ok'],
    [401, 'auth-failed'],
    [403, 'auth-failed'],
    [500, 'unreachable'],
  ])('status %i gives "%s" and sends the bearer token', async (status, outcome) => {
    worker.reply = () => ({ status, body: {} });
    const { cloud } = setUp({ token: 'tok-9' });
    await cloud.testConnection();
    expect(cloud.connectionTest()).toBe(outcome);
    expect(seen(worker.requests)).toEqual(['GET /agents/workflow-agent/default/status']);
    expect(worker.requests[0].headers['authorization']).toBe('Bearer tok-9');
  });

  it('a stopped worker is unreachable', async () => {
    const stopped = new CloudApiStandIn();
    const base = await stopped.start();
    await stopped.stop();
    const { cloud } = setUp({ workerUrl: base });
    await cloud.testConnection();
    expect(cloud.connectionTest()).toBe('unreachable');
  });
});

describe('deployed runs, run data and removal', () => {
  it('triggers with a fresh run id and returns the answered one', async () => {
    worker.reply = () => ({ status: 200, body: { ok: true, runId: 'run-answered' } });
    const { cloud } = setUp();
    expect(await cloud.triggerHttp('wf-orders', 'hello', 'editor')).toEqual({ runId: 'run-answered' });
    expect(worker.requests[0].path).toBe(`${instancePath}/trigger`);
    expect(JSON.parse(worker.requests[0].body ?? '{}')).toEqual({ input: 'hello', source: 'editor' });
  });

  it.each([
    { name: 'an error status with a text', reply: { status: 500, body: { error: 'busy' } }, message: 'busy' },
    { name: 'an answer without ok', reply: { status: 200, body: { error: 'queue full' } }, message: 'queue full' },
    { name: 'an answer without a run id', reply: { status: 200, body: { ok: true } }, message: 'Trigger failed (HTTP 200).' },
  ])('a trigger fails on $name', async ({ reply, message }) => {
    worker.reply = () => reply;
    const { cloud } = setUp();
    await expect(cloud.triggerHttp('wf-orders', '')).rejects.toThrow(message);
  });

  it('an unconfigured worker cannot be triggered', async () => {
    const { cloud } = setUp({ workerUrl: '' });
    await expect(cloud.triggerHttp('wf-orders', '')).rejects.toThrow('Cloud worker is not configured.');
  });

  it('reads usage without since for 0, runs, and an artifact decoded from base64', async () => {
    worker.reply = (r) => {
      if (r.path.endsWith('/usage')) return { status: 200, body: { usage: [{ tokens: 3 }] } };
      if (r.path.includes('/artifacts/')) return { status: 200, body: { artifact: { name: 'a.txt' }, base64: btoa('hi!') } };
      return { status: 200, body: { runs: [] } };
    };
    const { cloud } = setUp();
    expect(await cloud.fetchUsage('wf-orders', 0)).toEqual([{ tokens: 3 }]);
    expect(worker.requests[0].query).toBe('?since=0');
    await cloud.fetchUsage('wf-orders', 1767225600000);
    expect(worker.requests[1].query).toBe('?since=1767225600000');
    expect(await cloud.listRuns('wf-orders')).toEqual({ runs: [] });
    const artifact = await cloud.fetchRunArtifact('wf-orders', 'r 1', 'a/1');
    expect(worker.requests.at(-1)?.path).toBe(`${instancePath}/runs/r%201/artifacts/a%2F1`);
    expect(artifact?.artifact).toEqual({ name: 'a.txt' });
    expect(new TextDecoder().decode(artifact?.bytes)).toBe('hi!');
  });

  it('removes a deployment, clears its mark and status; a failed purge keeps them', async () => {
    const { cloud, toast, unmarkDeployed } = setUp();
    expect(await cloud.removeWorkflow('wf-orders')).toBe(true);
    expect(seen(worker.requests)).toEqual([`DELETE ${instancePath}/workflow/purge`]);
    expect(cloud.deployedStatusFor('wf-orders')).toEqual({ hasWorkflow: false, savedAt: null });
    expect(unmarkDeployed).toHaveBeenCalledWith('wf-orders');
    expect(lastToast(toast)).toEqual({
      severity: 'success',
      summary: 'Removed from cloud',
      detail: '"This workflow" is no longer deployed.',
    });
    worker.reply = () => ({ status: 500, body: {} });
    expect(await cloud.removeWorkflow('wf-orders')).toBe(false);
    expect(lastToast(toast)).toEqual({ severity: 'error', summary: 'Remove failed', detail: 'Could not remove the workflow (HTTP 500).' });
  });

  it('purgeIfDeployed removes only what the status shows deployed, and warns when the removal fails', async () => {
    worker.reply = () => ({ status: 200, body: { hasWorkflow: false } });
    const { cloud, toast } = setUp();
    expect(await cloud.purgeIfDeployed('wf-orders')).toBe(true);
    expect(seen(worker.requests)).toEqual([`GET ${instancePath}/status`]);
    worker.reply = (r) => (r.method === 'GET' ? { status: 200, body: { hasWorkflow: true } } : { status: 500, body: {} });
    expect(await cloud.purgeIfDeployed('wf-orders')).toBe(false);
    expect(lastToast(toast)?.summary).toBe('Cloud cleanup failed');
  });
});
