import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../frame';
import { SettingsService } from '../settings';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { AWS_NOT_CONFIGURED, AWS_NOT_DESKTOP } from './aws-request.service';
import { ActiveOwnerService } from './active-owner.service';
import { CapabilityService } from './capability.service';
import { CloudDeployService, WORKER_TOKEN_KEY } from './cloud-deploy.service';
import { DeployConfigService } from './deploy-config.service';
import { ZELKOR_CLOUD_NOT_CONFIGURED } from './cloud-transports';
import { CloudApiStandIn, FakeSignInClient } from './testing';

const managed = new CloudApiStandIn();
const worker = new CloudApiStandIn();
let managedBase = '';
let workerBase = '';

beforeAll(async () => {
  managedBase = await managed.start();
  workerBase = await worker.start();
});
afterAll(async () => {
  await managed.stop();
  await worker.stop();
});
beforeEach(() => {
  for (const server of [managed, worker]) {
    server.requests.length = 0;
    server.reply = () => ({ status: 200, body: { hasWorkflow: true, savedAt: null } });
  }
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

interface Options {
  desktop?: boolean;
  provider?: 'zelkor' | 'cloudflare' | 'aws' | null;
  /** The desktop sign-in token in the keychain. */
  deviceToken?: string | null;
  /** A hosted sign-in session (a plain browser page). */
  hostedToken?: string | null;
  /** The worker token remembered in the keychain. */
  storedWorkerToken?: string | null;
  remember?: boolean;
  legacyToken?: string;
  cloudUrl?: string;
  workerUrl?: string;
}

function setUp(options: Options = {}) {
  const keychain = new Map<string, string>();
  if (options.deviceToken) keychain.set('zelkor-auth:device-token', options.deviceToken);
  if (options.storedWorkerToken) keychain.set(WORKER_TOKEN_KEY, options.storedWorkerToken);
  const host = new FakeHostBridge({ isDesktop: options.desktop ?? true })
    .handle('zelkor_auth_token', (args) => keychain.get(typeof args['key'] === 'string' ? args['key'] : 'zelkor-auth:device-token') ?? null)
    .handle('set_secret', (args) => {
      if (args['value'] === '') keychain.delete(String(args['key']));
      else keychain.set(String(args['key']), String(args['value']));
      return null;
    });
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(options.cloudUrl ?? managedBase));
  storage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(options.workerUrl ?? workerBase));
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify(options.provider === undefined ? 'cloudflare' : options.provider));
  storage.setItem('zelkor.layout.rememberCloudToken', JSON.stringify(options.remember ?? false));
  if (options.legacyToken !== undefined) storage.setItem('zelkor.layout.cloudToken', JSON.stringify(options.legacyToken));
  const hosted = new FakeSignInClient();
  hosted.sessionToken = options.hostedToken ?? null;
  if (options.hostedToken) hosted.user.set({ id: 'user_1' } as never);
  TestBed.configureTestingModule({
    providers: [provideFakeHostBridge(host), { provide: LOCAL_STORAGE, useValue: storage }, { provide: HOSTED_SIGN_IN, useValue: hosted }],
  });
  const cloud = TestBed.inject(CloudDeployService);
  return { cloud, host, storage, keychain, settings: TestBed.inject(SettingsService), toast: TestBed.inject(ToastService) };
}

/** Who saw the request and with which Authorization (the account's own profile and backup-list reads left out). */
function authorizationSeen(): { managed: (string | undefined)[]; worker: (string | undefined)[] } {
  return {
    managed: managed.requests.filter((r) => r.path !== '/api/me' && r.path !== '/api/backups').map((r) => r.headers['authorization']),
    worker: worker.requests.map((r) => r.headers['authorization']),
  };
}

describe('CloudDeployService: which token goes where', () => {
  interface TokenRow {
    name: string;
    options: Options;
    workerToken?: string;
    seen: { managed: (string | undefined)[]; worker: (string | undefined)[] };
  }
  const rows: TokenRow[] = [
    {
      name: 'managed cloud, desktop sign-in',
      options: { provider: 'zelkor', deviceToken: 'dev-tok' },
      workerToken: 'wrk-tok',
      seen: { managed: ['Bearer dev-tok'], worker: [] },
    },
    {
      name: 'managed cloud, signed out on the desktop',
      options: { provider: 'zelkor' },
      workerToken: 'wrk-tok',
      seen: { managed: [undefined], worker: [] },
    },
    {
      name: 'managed cloud, hosted session in a browser',
      options: { provider: 'zelkor', desktop: false, hostedToken: 'hosted-tok' },
      workerToken: 'wrk-tok',
      seen: { managed: ['Bearer hosted-tok'], worker: [] },
    },
    {
      name: 'managed cloud, a browser without a session',
      options: { provider: 'zelkor', desktop: false },
      seen: { managed: [undefined], worker: [] },
    },
    {
      name: 'own worker, desktop sign-in present',
      options: { provider: 'cloudflare', deviceToken: 'dev-tok' },
      workerToken: 'wrk-tok',
      seen: { managed: [], worker: ['Bearer wrk-tok'] },
    },
    {
      name: 'own worker, hosted session present',
      options: { provider: 'cloudflare', desktop: false, hostedToken: 'hosted-tok' },
      workerToken: 'wrk-tok',
      seen: { managed: [], worker: ['Bearer wrk-tok'] },
    },
    {
      name: 'own worker without a worker token, signed in',
      options: { provider: 'cloudflare', deviceToken: 'dev-tok' },
      seen: { managed: [], worker: [undefined] },
    },
    {
      name: 'no provider chosen (the worker row), signed in',
      options: { provider: null, deviceToken: 'dev-tok' },
      workerToken: 'wrk-tok',
      seen: { managed: [], worker: ['Bearer wrk-tok'] },
    },
  ];

  it.each(rows)('$name', async ({ options, workerToken, seen }) => {
    const { cloud } = setUp(options);
    if (workerToken) cloud.setToken(` ${workerToken} `);
    const result = await cloud.call('status', { workflowId: 'wf-1' });
    expect(result).toEqual({ ok: true, status: 200, value: { hasWorkflow: true, savedAt: null } });
    expect(authorizationSeen()).toEqual(seen);
  });

  it.each([
    ['a desktop sign-in', { deviceToken: 'dev-tok' }, 'Bearer dev-tok'],
    ['a hosted session', { desktop: false, hostedToken: 'hosted-tok' }, 'Bearer hosted-tok'],
    ['no sign-in', {}, undefined],
  ] as const)('the managed-cloud transport sends %s and never the worker token, whatever the provider', async (_name, options, seen) => {
    const { cloud } = setUp({ ...options, provider: 'cloudflare' });
    cloud.setToken('wrk-tok');
    const result = await cloud.callManagedCloud('DeploymentsService', 'list-deployments', { workflowId: '' });
    expect(result).toEqual({ ok: true, status: 200, value: { month: '', deployments: [] } });
    expect(authorizationSeen()).toEqual({ managed: [seen], worker: [] });
    expect(managed.requests.map((r) => r.path)).toContain('/api/deployments');
  });

  it('sends the owner header and JSON content type, and the managed transport opens no monitor socket', async () => {
    const { cloud } = setUp({ provider: 'zelkor', deviceToken: 'dev-tok' });
    const owners = TestBed.inject(ActiveOwnerService);
    owners.adoptOwners([{ orgId: 'org_7', label: 'Acme' }]);
    owners.setActiveOrg('org_7');
    await expect(cloud.headers()).resolves.toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer dev-tok',
      'X-Zelkor-Owner': 'org_7',
    });
    await cloud.callManagedCloud('WorkflowBackupService', 'backup-list', { workflowId: '' });
    expect(managed.requests.find((r) => r.path === '/api/backups')?.headers).toMatchObject({
      'x-zelkor-owner': 'org_7',
      'content-type': 'application/json',
    });
    expect(() => cloud.managedCloudTransport('DeploymentsService').monitorSocketUrl(`${managedBase}/x`, 'wf')).toThrow(
      'DeploymentsService does not open a monitor socket.',
    );
  });

  it('puts the worker token, never the sign-in, into the monitor socket address', async () => {
    const { cloud } = setUp({ provider: 'cloudflare', deviceToken: 'dev-tok' });
    cloud.setToken('wrk-tok');
    const instance = cloud.instanceUrl('wf-1')!;
    await expect(cloud.transport().monitorSocketUrl(instance, 'wf-1')).resolves.toBe(
      `${workerBase.replace('http', 'ws')}/agents/workflow-agent/wf-1?token=wrk-tok`,
    );
  });
});

describe('CloudDeployService: addresses', () => {
  it.each([
    [
      'managed cloud',
      'zelkor',
      'http://cloud.example.test',
      'The Zelkor Cloud address http://cloud.example.test does not use https, so the sign-in is not sent to it.',
    ],
    [
      'own worker',
      'cloudflare',
      'http://worker.example.test',
      'The worker address http://worker.example.test does not use https, so the token is not sent to it.',
    ],
  ] as const)('makes no request at all to a plain-http remote %s', async (_name, provider, url, sentence) => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const { cloud } = setUp({ provider, deviceToken: 'dev-tok', cloudUrl: url, workerUrl: url });
    cloud.setToken('wrk-tok');
    await expect(cloud.call('status', { workflowId: 'wf-1' })).rejects.toThrow(sentence);
    await expect(cloud.call('list-deployments', { workflowId: '' })).rejects.toThrow(sentence);
    await expect(cloud.transport().monitorSocketUrl(`${url}/agents/workflow-agent/wf-1`, 'wf-1')).rejects.toThrow(sentence);
    if (provider === 'zelkor') {
      await expect(cloud.callManagedCloud('WorkflowBackupService', 'backup-list', { workflowId: '' })).rejects.toThrow(sentence);
    }
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('sends an id with a slash percent-encoded and names "default" for an empty workflow id', async () => {
    const { cloud } = setUp({ provider: 'cloudflare' });
    await cloud.call('status', { workflowId: 'a/b' });
    expect(worker.requests[0].path).toBe('/agents/workflow-agent/a%2Fb/status');
    expect(cloud.instanceUrl('')).toBe(`${workerBase}/agents/workflow-agent/default`);
    cloud.setWorkerUrl('');
    expect(cloud.instanceUrl('wf-1')).toBeNull();
    await expect(cloud.call('status', { workflowId: 'wf-1' })).resolves.toEqual({ ok: 'unsupported' });
  });

  it.each([
    ['zelkor', 'managed', true],
    ['cloudflare', 'worker', true],
    ['aws', 'none', false],
    [null, 'worker', false],
  ] as const)('provider %s: effective address (%s) and whether it is configured', (provider, address, configured) => {
    const { cloud } = setUp({ provider });
    expect(cloud.provider()).toBe(provider);
    expect(cloud.effectiveWorkerUrl()).toBe({ managed: managedBase, worker: workerBase, none: '' }[address]);
    expect(cloud.configured()).toBe(configured);
  });

  it('uses the managed cloud whenever the account may only use the cloud library', () => {
    const { cloud } = setUp({ provider: 'aws' });
    TestBed.inject(CapabilityService).resolveFrom('editor');
    expect(cloud.provider()).toBe('zelkor');
    expect(cloud.effectiveWorkerUrl()).toBe(managedBase);
  });

  it.each([
    ['aws', 'status', 'AWS (ECS Fargate) has no status route.'],
    [null, 'usage', 'Cloudflare (BYO) has no usage route.'],
    ['zelkor', 'undeploy', 'Zelkor Cloud has no undeploy route.'],
  ] as const)('unsupportedError for %s', (provider, operation, message) => {
    expect(setUp({ provider }).cloud.unsupportedError(operation).message).toBe(message);
  });

  it('keeps AWS unconfigured: no address, and its transport refuses with the reason', async () => {
    const { cloud } = setUp({ provider: 'aws' });
    expect(cloud.transport()).toBe(cloud.awsTransport);
    await expect(cloud.call('trigger', { workflowId: 'wf-1' })).resolves.toEqual({ ok: 'unsupported' });
    await expect(cloud.awsTransport.send('https://t.example/x', { method: 'GET' })).rejects.toThrow(AWS_NOT_CONFIGURED);
    await expect(cloud.awsTransport.monitorSocketUrl('https://t.example/x', 'wf-1')).rejects.toThrow(AWS_NOT_CONFIGURED);
    TestBed.resetTestingModule();
    const browser = setUp({ provider: 'aws', desktop: false }).cloud;
    await expect(browser.awsTransport.send('https://t.example/x', { method: 'GET' })).rejects.toThrow(AWS_NOT_DESKTOP);
    expect(ZELKOR_CLOUD_NOT_CONFIGURED).toBe('Zelkor Cloud is not configured.');
  });

  it('stores the worker address, runtime folder and cloud address in their normal forms', async () => {
    const { cloud, storage, host, toast } = setUp();
    cloud.setWorkerUrl('  https://w.example.workers.dev// ');
    cloud.setCloudFolder('  /opt/runtime ');
    cloud.setZelkorCloudUrl(' https://cloud.example/ ');
    expect([cloud.workerUrl(), cloud.cloudFolder(), cloud.zelkorCloudUrl()]).toEqual([
      'https://w.example.workers.dev/',
      '/opt/runtime',
      'https://cloud.example',
    ]);
    expect(storage.getItem('zelkor.layout.cloudWorkerUrl')).toBe('"https://w.example.workers.dev/"');
    expect(storage.getItem('zelkor.layout.cloudFolder')).toBe('"/opt/runtime"');
    host.handle('plugin:dialog|open', '/home/u/rt');
    await cloud.pickCloudFolder();
    expect(cloud.cloudFolder()).toBe('/home/u/rt');
    expect(host.callsOf('plugin:dialog|open')[0]).toMatchObject({ title: 'Select the runtime folder', directory: true });
    host.fail('plugin:dialog|open', 'no portal');
    await cloud.pickCloudFolder();
    expect(toast.entries().at(-1)).toMatchObject({ severity: 'error', summary: 'Folder picker unavailable', detail: 'no portal' });
    expect(cloud.cloudFolder()).toBe('/home/u/rt');
  });
});

describe('CloudDeployService: the worker token at rest', () => {
  const secretCalls = (host: FakeHostBridge) => host.callsOf('set_secret');

  it('reads the remembered token back from the keychain at start while remembering is on', async () => {
    const { cloud, host } = setUp({ remember: true, storedWorkerToken: 'kept-tok' });
    await cloud.tokenRestored;
    expect(cloud.token()).toBe('kept-tok');
    expect(host.callsOf('zelkor_auth_token')).toContainEqual({ key: WORKER_TOKEN_KEY });
  });

  it('reads nothing back while remembering is off', async () => {
    const { cloud, host } = setUp({ remember: false, storedWorkerToken: 'kept-tok' });
    await cloud.tokenRestored;
    expect(cloud.token()).toBe('');
    expect(host.callsOf('zelkor_auth_token').filter((args) => 'key' in args)).toEqual([]);
  });

  it('keeps a typed token in the keychain while remembering, removes it when remembering is turned off', async () => {
    const { cloud, host, keychain, settings, storage } = setUp({ remember: true });
    await cloud.tokenRestored;
    cloud.setToken('  new-tok  ');
    await vi.waitFor(() => expect(keychain.get(WORKER_TOKEN_KEY)).toBe('new-tok'));
    settings.rememberCloudToken.set(false);
    TestBed.tick();
    await vi.waitFor(() => expect(keychain.has(WORKER_TOKEN_KEY)).toBe(false));
    expect(cloud.token()).toBe('new-tok');
    settings.rememberCloudToken.set(true);
    TestBed.tick();
    await vi.waitFor(() => expect(keychain.get(WORKER_TOKEN_KEY)).toBe('new-tok'));
    expect(secretCalls(host).map((c) => c['value'])).toEqual(['new-tok', '', 'new-tok']);
    expect(JSON.stringify(storage.snapshot())).not.toContain('new-tok');
  });

  it('removes any stored copy when a token is typed while remembering is off', async () => {
    const { cloud, keychain } = setUp({ remember: false, storedWorkerToken: 'old-tok' });
    cloud.setToken('typed');
    await vi.waitFor(() => expect(keychain.has(WORKER_TOKEN_KEY)).toBe(false));
  });

  it.each([
    ['remembering on: moved into the keychain', true, 'legacy-tok'],
    ['remembering off: kept in memory only', false, undefined],
  ])('takes a token an earlier version left in local storage, %s', async (_name, remember, stored) => {
    const { cloud, storage, keychain } = setUp({ remember, legacyToken: ' legacy-tok ' });
    await cloud.tokenRestored;
    expect(cloud.token()).toBe('legacy-tok');
    expect(keychain.get(WORKER_TOKEN_KEY)).toBe(stored);
    expect(storage.getItem('zelkor.layout.cloudToken')).toBeNull();
  });

  it('stores nothing in a browser page', async () => {
    const { cloud, host, storage, settings } = setUp({ desktop: false, remember: true, legacyToken: 'legacy-tok' });
    await cloud.tokenRestored;
    cloud.setToken('page-tok');
    settings.rememberCloudToken.set(false);
    TestBed.tick();
    await Promise.resolve();
    expect(cloud.token()).toBe('page-tok');
    expect(host.calls).toEqual([]);
    expect(storage.getItem('zelkor.layout.cloudToken')).toBeNull();
    expect(JSON.stringify(storage.snapshot())).not.toContain('page-tok');
  });
});

describe('CloudDeployService: portal addresses', () => {
  it('reads the provider, the worker address and the stored portal domain', () => {
    const { cloud, settings } = setUp({ provider: 'cloudflare', workerUrl: 'https://w.example.workers.dev/' });
    expect(cloud.portalUrl('')).toBeNull();
    expect(cloud.portalUrl('desk')).toBe('https://w.example.workers.dev/p/desk');
    TestBed.inject(DeployConfigService).setPortalDomain('help.example.com');
    expect(cloud.portalUrl('desk')).toBe('https://help.example.com/p/desk');
    settings.cloudProvider.set('zelkor');
    expect(cloud.portalUrl('desk')).toBe(`${managedBase.replace(/\/+$/, '')}/p/desk`);
    settings.cloudProvider.set('aws');
    expect(cloud.portalUrl('desk')).toBeNull();
  });
});
