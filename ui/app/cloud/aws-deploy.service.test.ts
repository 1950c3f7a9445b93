import { TestBed } from '@angular/core/testing';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TerminalService } from '../runs';
import { CLOUD_CONSOLE } from './cloud-console';
import { ConfirmDialogService, ToastService } from '../frame';
import { PREFERENCE_PREFIX, USAGE_COUNTERS } from '../shell';
import { FakeHostBridge, RecordingUsageCounters, provideFakeHostBridge } from '../shell/testing';
import { AwsCliService } from './aws-cli.service';
import { AwsDeployConfig } from './aws-config.service';
import { AwsRequestService, type AwsVerbResult } from './aws-request.service';
import { CloudDeployService } from './cloud-deploy.service';
import type { EgressSummary } from './deploy.logic';
import { AWS_TEST_FOLDER, COMPLETE_AWS_LAYOUT, encodeSentinelLines } from './testing/aws';

const FOLDER = AWS_TEST_FOLDER;
const TRIGGER = 'https://abc.execute-api.eu-west-1.amazonaws.com/prod';

interface Script {
  stdout?: string[];
  stderr?: string[];
  exitCode?: number | null;
  fail?: string;
}

/** A host whose streamed commands answer per tool verb from `scripts`, printing lines before they end. */
function toolHost(scripts: Record<string, Script | Script[]>, options: { isDesktop?: boolean } = {}): FakeHostBridge {
  const host = new FakeHostBridge(options);
  const runs = new Map<string, number>();
  host.handle('write_workflow_file', null);
  host.handle('run_streamed_command', (args) => {
    const verb = (args['args'] as string[])[1];
    const entry = scripts[verb] ?? { exitCode: 0 };
    const n = runs.get(verb) ?? 0;
    runs.set(verb, n + 1);
    const script = Array.isArray(entry) ? entry[Math.min(n, entry.length - 1)] : entry;
    const requestId = args['requestId'];
    host.emit('process-output-event', { requestId: 'someone-else', stream: 'stdout', line: encodeSentinelLines('{}')[0] });
    for (const line of script.stdout ?? []) host.emit('process-output-event', { requestId, stream: 'stdout', line });
    for (const line of script.stderr ?? []) host.emit('process-output-event', { requestId, stream: 'stderr', line });
    host.emit('process-output-event', { requestId, stream: 'exit', line: 'exit' });
    if (script.fail) throw script.fail;
    const exitCode = script.exitCode === undefined ? 0 : script.exitCode;
    return { success: exitCode === 0, exitCode };
  });
  return host;
}

function setUp(host: FakeHostBridge, stored: Record<string, unknown> = {}) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(PREFERENCE_PREFIX + key, JSON.stringify(value));
  TestBed.resetTestingModule();
  const counters = new RecordingUsageCounters();
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: USAGE_COUNTERS, useValue: counters },
      { provide: CLOUD_CONSOLE, useExisting: TerminalService },
    ],
  });
  return {
    config: TestBed.inject(AwsDeployConfig),
    request: TestBed.inject(AwsRequestService),
    cli: TestBed.inject(AwsCliService),
    toast: TestBed.inject(ToastService),
    terminal: TestBed.inject(TerminalService),
    dialog: TestBed.inject(ConfirmDialogService),
    counters,
  };
}

const consoleLines = (terminal: TerminalService) => terminal.entries().map((e) => `${e.level}: ${e.message}`);
const toasts = (toast: ToastService) => toast.entries().map((t) => `${t.severity}: ${t.summary} | ${t.detail ?? ''}`);
const stored = (key: string): unknown => JSON.parse(localStorage.getItem(PREFERENCE_PREFIX + key) ?? 'null');

const httpLines = (body: string, chunk = 24) =>
  encodeSentinelLines(JSON.stringify({ kind: 'http-response', status: 200, headers: { 'content-type': 'application/json' }, body }), chunk);

describe('AwsDeployConfig', () => {
  beforeEach(() => localStorage.clear());

  it('stores each setting normalised under its layout key', () => {
    const { config } = setUp(new FakeHostBridge());
    config.setRegion(' EU-West-1 ');
    config.setSubnetIds(['subnet-0a1b2c3d', ' ', ' subnet-0c2d4e6f']);
    config.setTagSet({ app: 'zelkor' });
    config.setRetentionDays(Number.NaN);
    expect(config.region()).toBe('eu-west-1');
    expect(stored('awsRegion')).toBe('eu-west-1');
    expect(stored('awsSubnetIds')).toEqual(['subnet-0a1b2c3d', 'subnet-0c2d4e6f']);
    expect(stored('awsTagSet')).toEqual({ app: 'zelkor' });
    expect(config.retentionDaysValid()).toBe(false);
  });

  it('falls back to the defaults for stored values of the wrong type', () => {
    const { config } = setUp(new FakeHostBridge(), {
      awsAccountId: 123456789012,
      awsSubnetIds: ['subnet-0a', 7],
      awsTagSet: { app: 1 },
      awsRetentionDays: '90',
      awsRegion: ' EU-WEST-1',
      awsTriggerApiUrl: TRIGGER,
    });
    expect([config.accountId(), config.subnetIds(), config.tagSet(), config.retentionDays()]).toEqual(['', [], {}, 30]);
    expect(config.region()).toBe('eu-west-1');
    expect(config.triggerApiUrl()).toBe(TRIGGER);
  });

  it('counts one invalid field of an otherwise complete configuration', () => {
    const { config } = setUp(new FakeHostBridge(), completeSettings());
    expect(config.valid()).toBe(true);
    config.setAccountId('12345');
    expect([config.accountIdValid(), config.invalidFieldCount(), config.valid()]).toEqual([false, 1, false]);
    expect(config.fieldValidity()[0]).toBe(false);
    config.setTagSet({ app: '' });
    expect(config.invalidFieldCount()).toBe(2);
  });

  it.each([
    [FOLDER, `${FOLDER}/cdk.context.zelkor.json`],
    [`${FOLDER}/`, `${FOLDER}/cdk.context.zelkor.json`],
    ['C:\\deploy\\cloud-aws\\', 'C:\\deploy\\cloud-aws\\cdk.context.zelkor.json'],
  ])('writes the settings file of folder %s to %s', async (folder, path) => {
    const host = new FakeHostBridge().handle('write_workflow_file', null);
    const { config } = setUp(host, { ...completeSettings(), awsCloudAwsDirectory: folder });
    expect(await config.writeConfigFile()).toBe(true);
    expect(host.callsOf('write_workflow_file')).toEqual([{ path, content: config.buildConfigFile() }]);
  });

  it('reports a write without a folder or refused by the host as failed', async () => {
    const host = new FakeHostBridge().fail('write_workflow_file', 'Permission denied');
    const { config } = setUp(host);
    expect(await config.writeConfigFile()).toBe(false);
    expect(host.callsOf('write_workflow_file')).toEqual([]);
    config.setCloudAwsDirectory(FOLDER);
    expect(await config.writeConfigFile()).toBe(false);
  });

  it('stores discovered endpoints trimmed and rewrites the file with them', async () => {
    const host = new FakeHostBridge().handle('write_workflow_file', null);
    const { config } = setUp(host, completeSettings());
    expect(await config.applyDiscoveredEndpoints({ triggerApiUrl: ` ${TRIGGER} `, monitorApiUrl: 'wss://m.example/prod ' })).toBe(true);
    expect([stored('awsTriggerApiUrl'), stored('awsMonitorApiUrl')]).toEqual([TRIGGER, 'wss://m.example/prod']);
    const file = JSON.parse(host.callsOf('write_workflow_file')[0]['content'] as string) as Record<string, unknown>;
    expect(file).toMatchObject({ triggerApiUrl: TRIGGER, monitorApiUrl: 'wss://m.example/prod' });
  });
});

const completeSettings = (): Record<string, unknown> => ({ ...COMPLETE_AWS_LAYOUT });

describe('AwsRequestService', () => {
  const configured = { awsCloudAwsDirectory: FOLDER, awsTriggerApiUrl: TRIGGER };

  it('runs a verb keeping standard error and sentinel lines, nothing on the console', async () => {
    const sentinel = httpLines('{}');
    const host = toolHost({ request: { stdout: ['Signing request', ...sentinel], stderr: ['', 'warn: slow', ''], exitCode: 0 } });
    const { request, terminal } = setUp(host, configured);
    const result = await request.runVerb(['zelkor-aws', 'request', `${TRIGGER}/status`, 'GET'], 'in');
    expect(result).toEqual({ invoked: true, exitCode: 0, sentinelLines: sentinel, stderr: 'warn: slow', overflowed: false });
    expect(host.callsOf('run_streamed_command')).toEqual([
      { requestId: 'aws-req-1', cwd: FOLDER, program: 'npx', args: ['zelkor-aws', 'request', `${TRIGGER}/status`, 'GET'], stdinData: 'in' },
    ]);
    expect(terminal.entries()).toEqual([]);
    expect(host.listenerCount('process-output-event')).toBe(0);
    await request.runVerb(['zelkor-aws', 'monitor-url', 'wf'], '');
    expect(host.callsOf('run_streamed_command')[1]['requestId']).toBe('aws-req-2');
  });

  it('cuts standard error past 1000 characters', async () => {
    const { request } = setUp(toolHost({ request: { stderr: ['x'.repeat(5000)], exitCode: 1 } }), configured);
    const result = await request.runVerb(['zelkor-aws', 'request', TRIGGER, 'GET'], '');
    expect(result.stderr).toBe(`${'x'.repeat(1000)}...`);
  });

  it('reports an invoke that failed with its message', async () => {
    const host = toolHost({ request: { fail: 'Could not start npx: No such file or directory' } });
    const { request } = setUp(host, configured);
    expect(await request.runVerb(['zelkor-aws', 'request', TRIGGER, 'GET'], '')).toMatchObject({
      invoked: false,
      exitCode: null,
      stderr: 'Could not start npx: No such file or directory',
    });
    expect(host.listenerCount('process-output-event')).toBe(0);
  });

  const verb = (over: Partial<AwsVerbResult>): AwsVerbResult => ({
    invoked: true,
    exitCode: 0,
    sentinelLines: [],
    stderr: '',
    overflowed: false,
    ...over,
  });

  it.each([
    [
      'exit 4',
      verb({ exitCode: 4, stderr: 'ExpiredToken' }),
      { kind: 'auth', message: 'AWS session expired. Run `aws sso login`, then try again.' },
    ],
    ['not invoked', verb({ invoked: false, exitCode: null }), { kind: 'transport', message: 'The AWS CLI could not be started.' }],
    ['not invoked with a message', verb({ invoked: false, exitCode: null, stderr: 'no npx' }), { kind: 'transport', message: 'no npx' }],
    ['code 1 with stderr', verb({ exitCode: 1, stderr: 'AccessDenied' }), { kind: 'transport', message: 'AccessDenied' }],
    ['code 1 without stderr', verb({ exitCode: 1 }), { kind: 'transport', message: 'The AWS CLI exited with code 1.' }],
    ['killed', verb({ exitCode: null }), { kind: 'transport', message: 'The AWS CLI exited with terminated.' }],
    ['success', verb({}), null],
  ])('failureFromExit: %s', (_case, result, expected) => {
    const { request, toast } = setUp(new FakeHostBridge(), configured);
    expect(request.failureFromExit(result)).toEqual(expected);
    expect(toasts(toast)).toEqual(
      expected?.kind === 'auth' ? ['error: AWS session expired | AWS session expired. Run `aws sso login`, then try again.'] : [],
    );
  });

  it('sends a request and reads the HTTP response from shuffled chunks', async () => {
    const lines = httpLines('{"workflows":[]}', 8);
    const shuffled = [...lines.slice(2), lines[1], lines[0]];
    const host = toolHost({ request: { stdout: shuffled } });
    const { request } = setUp(host, configured);
    const result = await request.send(`${TRIGGER}/workflows/a%2Fb/spec`, { method: 'POST', body: '{"spec":1}' });
    expect(result).toEqual({
      ok: true,
      response: { status: 200, headers: { 'content-type': 'application/json' }, body: '{"workflows":[]}' },
    });
    expect(host.callsOf('run_streamed_command')[0]).toMatchObject({
      args: ['zelkor-aws', 'request', `${TRIGGER}/workflows/a%2Fb/spec`, 'POST'],
      stdinData: '{"spec":1}',
    });
    expect(request.inFlight()).toBe(0);
  });

  it.each([
    ['another host', 'https://evil.example/prod/workflows', 'GET'],
    ['a sibling path', 'https://abc.execute-api.eu-west-1.amazonaws.com/production/x', 'GET'],
    ['a climb out of the base', `${TRIGGER}/../admin`, 'GET'],
    ['plain http', TRIGGER.replace('https', 'http'), 'GET'],
    ['user info', 'https://me@abc.execute-api.eu-west-1.amazonaws.com/prod/x', 'GET'],
    ['not an address', 'workflows', 'GET'],
    ['another method', `${TRIGGER}/workflows`, 'PATCH'],
    ['a lower-case method', `${TRIGGER}/workflows`, 'get'],
  ])('refuses %s without running the tool', async (_case, url, method) => {
    const host = toolHost({});
    const { request } = setUp(host, configured);
    expect(await request.send(url, { method })).toEqual({
      ok: false,
      kind: 'transport',
      message: 'The AWS request address is not under your Trigger API URL.',
    });
    expect(host.callsOf('run_streamed_command')).toEqual([]);
  });

  it.each([
    ['a query', 'https://abc.example/prod?stage=x'],
    ['plain http', 'http://abc.example/prod'],
    ['nothing', ''],
  ])('refuses every address while the stored Trigger API URL has %s', async (_case, trigger) => {
    const host = toolHost({});
    const { request } = setUp(host, { ...configured, awsTriggerApiUrl: trigger });
    expect(await request.send(`${trigger || 'https://abc.example/prod'}/workflows`, { method: 'GET' })).toMatchObject({
      ok: false,
      kind: 'transport',
    });
    expect(host.callsOf('run_streamed_command')).toEqual([]);
  });

  it.each([
    ['outside the desktop app', { isDesktop: false }, configured, 'not-desktop'],
    ['without a runtime folder', {}, { awsTriggerApiUrl: TRIGGER }, 'not-configured'],
  ])('refuses %s', async (_case, options, settings, kind) => {
    const host = toolHost({}, options);
    const { request } = setUp(host, settings);
    expect(await request.send(`${TRIGGER}/x`, { method: 'GET' })).toMatchObject({ ok: false, kind });
    expect((await request.monitorUrl('wf')).ok).toBe(false);
    expect(host.callsOf('run_streamed_command')).toEqual([]);
  });

  it.each([
    ['no envelope', { stdout: ['done'] }, 'Sentinel envelope missing: the command produced no sentinel line'],
    [
      'another payload',
      { stdout: encodeSentinelLines('{"kind":"monitor-url","url":"wss://x"}') },
      'The request verb returned an envelope that is not an HTTP response.',
    ],
    ['a gap', { stdout: httpLines('{}', 8).filter((_l, i) => i !== 1) }, 'Sentinel envelope incomplete: sequence 1 is missing'],
  ])('answers an envelope failure for %s', async (_case, script, message) => {
    const { request } = setUp(toolHost({ request: script }), configured);
    expect(await request.send(`${TRIGGER}/x`, { method: 'GET' })).toEqual({ ok: false, kind: 'envelope', message });
  });

  it('replaces a secret value in the standard error of a failed request', async () => {
    const body = JSON.stringify({ value: 's3cr3t-token' });
    const host = toolHost({ request: { stderr: ['PUT failed: body {"value":"s3cr3t-token"} value s3cr3t-token'], exitCode: 2 } });
    const { request } = setUp(host, configured);
    const result = await request.send(`${TRIGGER}/connections/c1/secrets/API_KEY`, { method: 'PUT', body });
    expect(result).toEqual({ ok: false, kind: 'transport', message: 'PUT failed: body [redacted] value [redacted]' });
    expect(host.callsOf('run_streamed_command')[0]['stdinData']).toBe(body);
    expect(JSON.stringify(host.callsOf('run_streamed_command')[0]['args'])).not.toContain('s3cr3t');
  });

  it('answers the expired session with its toast', async () => {
    const { request, toast } = setUp(toolHost({ request: { exitCode: 4 } }), configured);
    expect(await request.send(`${TRIGGER}/x`, { method: 'GET' })).toMatchObject({ ok: false, kind: 'auth' });
    expect(toasts(toast)).toEqual(['error: AWS session expired | AWS session expired. Run `aws sso login`, then try again.']);
  });

  it('fails a verb whose framed answer passes the bound, keeping none of it', async () => {
    // One 4 MiB line printed seventeen times: past the 64 MiB bound while the test holds a single string.
    const line = `__zelkor__:0:${'A'.repeat(4 * 1024 * 1024)}`;
    const { request } = setUp(toolHost({ request: { stdout: Array<string>(17).fill(line) } }), configured);
    const verb = await request.runVerb(['zelkor-aws', 'request', `${TRIGGER}/x`, 'GET'], '');
    expect([verb.overflowed, verb.sentinelLines.length]).toEqual([true, 0]);
    expect(await request.send(`${TRIGGER}/x`, { method: 'GET' })).toEqual({
      ok: false,
      kind: 'envelope',
      message: 'The AWS tool printed an answer larger than 64 MiB, so it was not read.',
    });
  });

  it.each([
    [
      'a URL',
      encodeSentinelLines('{"kind":"monitor-url","url":"wss://m.example/prod?wf=a"}'),
      { ok: true, url: 'wss://m.example/prod?wf=a' },
    ],
    [
      'none',
      encodeSentinelLines('{"kind":"monitor-url","url":""}'),
      { ok: false, message: 'The monitor-url verb returned an envelope that carries no URL.' },
    ],
  ])('reads the monitor address: %s', async (_case, stdout, expected) => {
    const host = toolHost({ 'monitor-url': { stdout } });
    const { request } = setUp(host, configured);
    expect(await request.monitorUrl('wf-1')).toEqual(expected);
    expect(host.callsOf('run_streamed_command')[0]).toMatchObject({ args: ['zelkor-aws', 'monitor-url', 'wf-1'], stdinData: '' });
  });
});

describe('AwsCliService', () => {
  const summary: EgressSummary = {
    hosts: ['api.openai.com', 'hooks.example.com'],
    undeterminable: [
      { nodeId: 'n1', nodeName: 'Fetch page', message: '' },
      { nodeId: 'n2', nodeName: '', message: '' },
      { nodeId: '', nodeName: '', message: '' },
    ],
    capped: true,
  };
  const outputs = (trigger: string, monitor?: string) =>
    encodeSentinelLines(
      JSON.stringify({ kind: 'deploy-outputs', triggerApiUrl: trigger, ...(monitor ? { monitorApiUrl: monitor } : {}) }),
      12,
    );

  async function answer(dialog: ConfirmDialogService, accept: boolean) {
    await vi.waitFor(() => expect(dialog.active()?.title).toBe('Deploy to AWS'));
    expect(dialog.active()).toMatchObject({
      message: 'The plan completed successfully. Deploy these changes to your AWS account?',
      confirmLabel: 'Deploy',
      cancelLabel: 'Cancel',
    });
    if (accept) dialog.accept();
    else dialog.cancel();
  }

  it('plans, asks, deploys and stores the reported endpoints', async () => {
    const deployOut = [...outputs(TRIGGER, 'wss://m.example/prod')].reverse();
    const host = toolHost({
      plan: { stdout: ['Stack diff: 3 resources'] },
      deploy: { stdout: ['Deploying', ...deployOut], stderr: ['cdk notice'] },
    });
    const { cli, dialog, terminal, toast, counters, config } = setUp(host, completeSettings());
    const done = cli.planAndDeploy(FOLDER, true, summary);
    expect(cli.running()).toBe(true);
    await answer(dialog, true);
    await done;
    expect(cli.running()).toBe(false);
    expect(consoleLines(terminal)).toEqual([
      'info: Egress allow-list: 2 hosts',
      'info:   api.openai.com',
      'info:   hooks.example.com',
      'warning: Egress allow-list: could not derive hostname for "Fetch page"',
      'warning: Egress allow-list: could not derive hostname for "n2"',
      'warning: Egress allow-list: could not derive hostname for "unknown node"',
      'warning: Egress allow-list: capped at 200 entries, additional hosts were dropped',
      'info: $ npx zelkor-aws plan',
      'info: Stack diff: 3 resources',
      'info: $ npx zelkor-aws deploy',
      'info: Deploying',
      'warning: cdk notice',
    ]);
    expect(counters.counted.filter((c) => c === 'deploy.started:aws')).toHaveLength(1);
    expect(toasts(toast)).toEqual(['success: Deployed | AWS infrastructure updated.']);
    expect([config.triggerApiUrl(), config.monitorApiUrl()]).toEqual([TRIGGER, 'wss://m.example/prod']);
    expect(host.callsOf('run_streamed_command').map((c) => [c['requestId'], c['cwd'], (c['args'] as string[]).join(' ')])).toEqual([
      ['aws-1', FOLDER, 'zelkor-aws plan'],
      ['aws-2', FOLDER, 'zelkor-aws deploy'],
    ]);
    expect(host.callsOf('write_workflow_file')).toHaveLength(1);
  });

  it('stops when the operator cancels', async () => {
    const host = toolHost({});
    const { cli, dialog, terminal, counters } = setUp(host, completeSettings());
    const done = cli.planAndDeploy(FOLDER, true, { hosts: [], undeterminable: [], capped: false });
    await answer(dialog, false);
    await done;
    expect(consoleLines(terminal)).toEqual([
      'info: Egress allow-list: no hostnames derived',
      'info: $ npx zelkor-aws plan',
      'info: Deploy cancelled by the operator.',
    ]);
    expect(counters.counted).not.toContain('deploy.started:aws');
    expect(host.callsOf('run_streamed_command')).toHaveLength(1);
  });

  it('asks the tool for the outputs once, and keeps the stored URLs when the monitor URL is missing', async () => {
    const host = toolHost({ deploy: { stdout: ['Deployed'] }, outputs: { stdout: outputs('https://new.example/prod') } });
    const { cli, dialog, toast, config, terminal } = setUp(host, {
      ...completeSettings(),
      awsTriggerApiUrl: TRIGGER,
      awsMonitorApiUrl: 'wss://old.example',
    });
    const done = cli.planAndDeploy(FOLDER, true, { hosts: ['one.example'], undeterminable: [], capped: false });
    await answer(dialog, true);
    await done;
    expect(consoleLines(terminal)).toContain('info: Egress allow-list: 1 host');
    expect(consoleLines(terminal).filter((l) => l.startsWith('info: $'))).toEqual([
      'info: $ npx zelkor-aws plan',
      'info: $ npx zelkor-aws deploy',
      'info: $ npx zelkor-aws outputs',
    ]);
    expect(toasts(toast)).toEqual([
      'success: Deployed | AWS infrastructure updated.',
      'warning: Deploy output missing | The stack did not return MonitorApiUrl. The stored endpoint values are unchanged.',
    ]);
    expect([config.triggerApiUrl(), config.monitorApiUrl()]).toEqual([TRIGGER, 'wss://old.example']);
    expect(host.callsOf('write_workflow_file')).toEqual([]);
  });

  it('names both endpoints when the outputs carry neither', async () => {
    const { cli, toast } = setUp(toolHost({ outputs: { stdout: [] } }), completeSettings());
    await cli.discoverEndpoints(FOLDER, []);
    expect(toasts(toast)).toEqual([
      'warning: Deploy output missing | The stack did not return TriggerApiUrl and MonitorApiUrl. The stored endpoint values are unchanged.',
    ]);
  });

  it.each([
    [
      'plan',
      { plan: { exitCode: 4 } },
      'error: Plan failed | Authentication failed. Run `aws sso login` to refresh your session, then try again.',
      [],
    ],
    ['deploy', { deploy: { exitCode: 1 } }, 'error: Deploy failed | Command exited with code 1.', ['deploy']],
  ])('reports a failed %s', async (step, scripts, message, errors) => {
    const { cli, dialog, toast, counters } = setUp(toolHost(scripts), completeSettings());
    const done = cli.planAndDeploy(FOLDER, true, { hosts: [], undeterminable: [], capped: false });
    if (step === 'deploy') await answer(dialog, true);
    await done;
    expect(toasts(toast)).toEqual([message]);
    expect(counters.errors).toEqual(errors);
    expect(cli.running()).toBe(false);
  });

  it.each([
    [
      'outside the desktop app',
      { isDesktop: false },
      FOLDER,
      true,
      'warning: Desktop only | AWS commands require the desktop app - the browser preview cannot deploy.',
    ],
    [
      'without a folder',
      {},
      '',
      true,
      'warning: Set up the deploy runtime | Settings > Cloud > Deploy runtime unpacks the CDK application this app ships with.',
    ],
    [
      'without cdk.json',
      {},
      FOLDER,
      false,
      'warning: CDK entry point missing | The runtime folder holds no CDK application. Set up the runtime files again in Settings.',
    ],
  ])('plans nothing %s', async (_case, options, folder, cdk, message) => {
    const host = toolHost({}, options);
    const { cli, toast } = setUp(host, completeSettings());
    await cli.planAndDeploy(folder, cdk, { hosts: [], undeterminable: [], capped: false });
    expect(toasts(toast)).toEqual([message]);
    expect(host.callsOf('run_streamed_command')).toEqual([]);
  });

  it('runs one command at a time and names the verb of a failure', async () => {
    const host = toolHost({ doctor: { stdout: ['node ok'], stderr: ['aws: not signed in'], exitCode: 3 } });
    const { cli, toast, terminal } = setUp(host, completeSettings());
    const doctor = { program: 'npx', args: ['zelkor-aws', 'doctor'], cwd: FOLDER };
    const first = cli.runCommand(doctor);
    expect(await cli.runCommand(doctor)).toEqual({ success: false, exitCode: null });
    expect(await first).toEqual({ success: false, exitCode: 3 });
    expect(toasts(toast)).toEqual([
      'warning: Command already running | Wait for the current AWS command to finish or cancel it.',
      'error: Doctor failed | Command exited with code 3.',
    ]);
    expect(consoleLines(terminal)).toEqual(['info: $ npx zelkor-aws doctor', 'info: node ok', 'warning: aws: not signed in']);
    expect(host.callsOf('run_streamed_command')).toHaveLength(1);
  });

  it('turns a command that could not start into a toast', async () => {
    const host = toolHost({ plan: { fail: 'These arguments are not allowed for npx.' } });
    const { cli, toast } = setUp(host, completeSettings());
    expect(await cli.runCommand({ program: 'npx', args: ['zelkor-aws', 'plan'], cwd: FOLDER })).toEqual({ success: false, exitCode: null });
    expect(toasts(toast)).toEqual(['error: AWS command failed | These arguments are not allowed for npx.']);
    expect(host.listenerCount('process-output-event')).toBe(0);
  });
});

describe('a connection secret sent to an AWS deployment', () => {
  const settings = { ...completeSettings(), cloudProvider: 'aws', awsTriggerApiUrl: TRIGGER, awsMonitorApiUrl: 'wss://m.example/prod' };

  it.each([
    ['complete settings and a Trigger API URL', {}, true],
    ['a tag whose value is blank', { awsTagSet: { app: ' ' } }, false],
    ['no Trigger API URL yet', { awsTriggerApiUrl: '' }, false],
  ])('the provider with %s is configured: %s', (_case, change, configured) => {
    setUp(new FakeHostBridge(), { ...settings, ...change });
    expect(TestBed.inject(CloudDeployService).configured()).toBe(configured);
  });

  it('goes to the tool on standard input only, under the Trigger API URL', async () => {
    const host = toolHost({ request: { stdout: httpLines('{"ok":true}') } });
    const { toast } = setUp(host, settings);
    const cloud = TestBed.inject(CloudDeployService);
    expect(await cloud.putConnectionSecret('crm/main', 'API_KEY', 'k-9f2e7d1c')).toBe(true);
    const [call] = host.callsOf('run_streamed_command');
    expect(call['args']).toEqual(['zelkor-aws', 'request', `${TRIGGER}/connections/crm%2Fmain/secrets/API_KEY`, 'PUT']);
    expect(JSON.parse(call['stdinData'] as string)).toEqual({ value: 'k-9f2e7d1c' });
    expect(toasts(toast)).toEqual(['success: Secret sent to the cloud | API_KEY is available to deployed runs.']);
  });

  it('never shows the value when the tool fails and echoes it', async () => {
    const host = toolHost({ request: { stderr: ['Rejected body {"value":"k-9f2e7d1c"}: k-9f2e7d1c'], exitCode: 1 } });
    const { toast, terminal } = setUp(host, settings);
    const cloud = TestBed.inject(CloudDeployService);
    expect(await cloud.putConnectionSecret('crm', 'API_KEY', 'k-9f2e7d1c')).toBe(false);
    expect(toasts(toast)).toEqual(['error: Could not send the secret | Rejected body [redacted]: [redacted]']);
    expect(JSON.stringify(toast.entries()) + JSON.stringify(terminal.entries()) + JSON.stringify({ ...localStorage })).not.toContain(
      'k-9f2e7d1c',
    );
  });
});
