import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CloudStandIn, STAND_IN_EMAIL } from '../../ui/app/cloud/testing/cloud-stand-in';
import { FakeWorker } from '../../ui/app/cloud/testing/fake-worker';
import { fakeBrowser } from './fake-browser';
import { fakeDeployTools } from './fake-deploy-tools';
import { AppSession, ROOT, graphNode, newProfile, queueDialogAnswer, type Profile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-deploy-${process.pid}`;
const WORKER_KEY = 'zelkor-auth:worker-token';
const CTRL = '\uE009';

/** The page helpers every case uses: clicks by text, texts by selector, and bounded polling. */
function pageOf(app: () => AppSession) {
  const textOf = (selector: string) =>
    app().execute<string[]>(
      'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, " ").trim())',
      selector,
    );
  const until = async (check: () => Promise<boolean>, what: string, ms = 20_000) => {
    const end = Date.now() + ms;
    while (!(await check())) {
      if (Date.now() > end) throw new Error(`Timed out waiting for ${what}.`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  /** Clicks the first visible, enabled element of the selector whose text contains `text`, once there is one. */
  const clickText = (selector: string, text: string) =>
    until(
      () =>
        app().execute<boolean>(
          `const el = [...document.querySelectorAll(arguments[0])]
             .find((e) => e.textContent.includes(arguments[1]) && e.getClientRects().length > 0 && !e.disabled);
           if (el) el.click();
           return !!el;`,
          selector,
          text,
        ),
      `${selector} "${text}"`,
    );
  const toasts = () => textOf('.zelkor-toast');
  const consoleLines = async (tab: string) => {
    await clickText('app-bottom-terminal .zelkor-console__tab', tab);
    return textOf('app-bottom-terminal .zelkor-console__message');
  };
  const untilToast = (text: string, ms?: number) =>
    until(async () => (await toasts()).some((t) => t.includes(text)), `the toast "${text}"`, ms);
  return { textOf, until, clickText, toasts, consoleLines, untilToast };
}

/** Sets layout values and reloads the page, waiting for the new page's test entry. */
async function setLayoutAndReload(app: AppSession, values: Record<string, unknown>): Promise<void> {
  await app.execute(
    `window.__beforeReload = true;
     for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem('zelkor.layout.' + key, JSON.stringify(value));
     location.reload();`,
    values,
  );
  await app.waitFor(() => app.execute<boolean>('return !window.__beforeReload && !!window.__zelkorTest'), 30_000);
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'), 30_000);
}

function specFile(profile: Profile, name: string, graph: { nodes: unknown[]; connections: unknown[] }): string {
  const path = join(profile.home, `${name}.zelkor.json`);
  writeFileSync(path, JSON.stringify({ version: 1, id: `wf-${name.toLowerCase()}`, name, graph, savedAt: '2026-01-01T00:00:00.000Z' }));
  return path;
}

const trigger = { ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger', category: 'trigger' };
const ordersGraph = () => ({
  nodes: [
    trigger,
    { ...graphNode('gate', 'approval-gate', { message: 'Ship the order?' }, ['approved', 'rejected']), name: 'Approval Gate' },
  ],
  connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'gate.in-in', kind: 'handoff' }],
});
const sqliteGraph = () => ({
  nodes: [trigger, { ...graphNode('q', 'sql-query', { driver: 'sqlite', query: 'select 1' }), name: 'SQL Query' }],
  connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'q.in-in', kind: 'handoff' }],
});

describe('deploying a workflow to a bring-your-own worker and watching it live', () => {
  const worker = new FakeWorker();
  let base = '';
  let profile: Profile;
  let app: AppSession;
  const page = pageOf(() => app);

  beforeAll(async () => {
    worker.token = 'tok-orders';
    base = await worker.start();
    profile = newProfile();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ...fakeDeployTools(profile).env });
    // A remembered token is read back from the keychain at start.
    expect((await app.invoke('set_secret', { key: WORKER_KEY, value: 'tok-orders' })).ok).toBe(true);
    await setLayoutAndReload(app, { cloudProvider: 'cloudflare', cloudWorkerUrl: base, rememberCloudToken: true });
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: WORKER_KEY, value: '' });
    await app?.close();
    await worker.stop();
  });

  async function openSaved(path: string, name: string): Promise<void> {
    queueDialogAnswer(profile, path);
    await page.clickText('.zelkor-toolbar__root-button', 'File');
    await page.clickText('[role="menuitem"]', 'Import');
    await page.until(async () => (await page.textOf('.zelkor-doctab--active .zelkor-doctab__name')).includes(name), 'the opened document');
    await app.keys([CTRL, 's']);
    await page.until(async () => !(await page.textOf('.zelkor-statusbar')).join(' ').includes('unsaved'), 'the save');
  }

  const openCloudDialog = async (name: string) => {
    await app.click('.zelkor-toolbar button[aria-label="Cloud"]');
    await page.until(async () => (await page.textOf('app-cloud-dialog')).some((t) => t.includes(`Deploy "${name}"`)), 'the cloud dialog');
  };
  const closeCloudDialog = async () => {
    await page.clickText('app-cloud-dialog .zelkor-deploy__footer button', 'Close');
    await page.until(async () => (await page.textOf('app-cloud-dialog .zelkor-deploy__body')).length === 0, 'the dialog to close');
  };
  const pushes = () => worker.requests.filter((r) => r.method === 'POST' || (r.method === 'GET' && r.path.endsWith('/connections')));

  it('pushes, watches live, runs with an approval answered from the runs panel, and removes the deployment', async () => {
    await openSaved(specFile(profile, 'Orders', ordersGraph()), 'Orders');
    await openCloudDialog('Orders');
    await page.clickText('app-cloud-dialog button', 'Deploy workflow');
    await page.untilToast('Workflow pushed');
    expect((await page.toasts()).some((t) => t.includes('"Orders" is live in the cloud.'))).toBe(true);
    const pushed = pushes().map((r) => `${r.method} ${r.path.slice(r.path.lastIndexOf('/'))}`);
    expect(pushed).toEqual(['POST /connections', 'GET /connections', 'POST /workflow']);
    expect(pushes().every((r) => r.headers['authorization'] === 'Bearer tok-orders')).toBe(true);
    const workflowId = [...worker.deployments.keys()][0]!;
    expect((worker.deployments.get(workflowId)!.spec as { name: string }).name).toBe('Orders');

    // A push starts watching by itself; watching again opens a fresh monitor.
    const monitorState = async () => (await page.textOf('app-cloud-dialog .zelkor-deploy__state'))[0];
    await page.until(async () => (await monitorState()) === 'connected', 'the monitor after the push');
    await page.clickText('app-cloud-dialog button', 'Stop watching');
    await page.until(async () => (await monitorState()) === 'disconnected', 'the monitor to stop');
    await page.clickText('app-cloud-dialog button', 'Watch live');
    await page.until(async () => (await monitorState()) === 'connected', 'the monitor');
    await closeCloudDialog();
    await page.until(async () => (await page.consoleLines('Run')).includes('Cloud monitor connected (Orders).'), 'the connected line');
    expect(worker.monitors.map((m) => m.workflowId)).toEqual([workflowId, workflowId]);

    // The worker plays the run: the trigger, the gate waiting, and once approved, the end.
    worker.onTrigger = (id, runId) => {
      worker.emit(id, { type: 'run-started', runId, at: Date.now(), input: 'ship order 7', workflowName: 'Orders' });
      worker.emit(id, { type: 'node-started', runId, nodeId: 't', nodeName: 'Manual Trigger' });
      worker.emit(id, { type: 'node-completed', runId, nodeId: 't', nodeName: 'Manual Trigger', output: 'ship order 7' });
      worker.emit(id, { type: 'node-started', runId, nodeId: 'gate', nodeName: 'Approval Gate' });
      worker.emit(id, {
        type: 'approval-required',
        runId,
        nodeId: 'gate',
        nodeName: 'Approval Gate',
        requestId: 'req-1',
        message: 'Ship the order?',
      });
    };
    await page.clickText('app-sidebar .zelkor-tab', 'Runs');
    await page.until(
      async () => (await page.textOf('app-runs-panel .zelkor-runs__label .zelkor-runs__badge')).includes('cloud'),
      'the cloud badge',
    );
    await app.execute(
      `const box = document.querySelector('#zelkor-run-input');
       box.value = '  ship order 7 '; box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await page.clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await page.until(async () => worker.of('POST', '/trigger').length === 1, 'the trigger');
    expect(JSON.parse(worker.of('POST', '/trigger')[0]!.body!)).toEqual({ input: 'ship order 7' });
    await page.until(async () => (await page.textOf('app-runs-panel .zelkor-runs__card--approval')).length === 1, 'the approval card');
    expect((await page.textOf('.zelkor-statusbar__phase'))[0]).toBe('Waiting-approval');
    await app.screenshot('cloud-deploy-approval');
    await page.clickText('app-runs-panel .zelkor-runs__btn', 'Approve');
    await page.until(async () => worker.received(workflowId).length === 1, 'the answer on the monitor');
    expect(worker.received(workflowId)).toEqual([{ type: 'approval', requestId: 'req-1', approved: true }]);

    const runId = 'cloud-run-1';
    worker.emit(workflowId, { type: 'node-completed', runId, nodeId: 'gate', nodeName: 'Approval Gate', output: 'approved' });
    worker.emit(workflowId, { type: 'run-completed', runId, output: 'approved' });
    await page.until(async () => (await page.consoleLines('Run')).includes('Run completed.'), 'the deployed run to complete');
    expect((await page.textOf('.zelkor-statusbar__phase'))[0]).toBe('Completed');

    await openCloudDialog('Orders');
    await page.clickText('app-cloud-dialog button', 'Remove from cloud');
    await page.clickText('app-confirm-dialog .zelkor-confirm__btn--filled', 'Remove');
    await page.untilToast('Removed from cloud');
    expect(worker.deployments.has(workflowId)).toBe(false);
    expect(worker.of('DELETE', '/workflow/purge')).toHaveLength(1);
    await closeCloudDialog();

    // A rejected token closes the monitor with 4001.
    for (const monitor of worker.monitors) monitor.close(4001);
    await page.untilToast('Cloud monitor rejected');
    expect((await page.toasts()).some((t) => t.includes('Token mismatch - check the Cloud dialog.'))).toBe(true);
  });

  it('stops a workflow with an SQLite query before anything is uploaded', async () => {
    worker.requests.length = 0;
    await openSaved(specFile(profile, 'Ledger', sqliteGraph()), 'Ledger');
    await openCloudDialog('Ledger');
    // The dialog checks the workflow against the worker's profile first, so the push never starts.
    await page.until(
      async () =>
        (await page.textOf('app-cloud-dialog .zelkor-section__note--warn')).some((t) =>
          t.includes('1 problem would stop this running on Cloudflare (BYO).'),
        ),
      'the blocking problem',
    );
    expect((await page.textOf('app-cloud-dialog [aria-label="Deployment problems"]')).join(' ')).toContain(
      'SQL driver sqlite is not available on Cloudflare Worker',
    );
    const disabled = await app.execute<boolean>(
      `return [...document.querySelectorAll('app-cloud-dialog button')].find((e) => e.textContent.includes('Deploy workflow')).disabled;`,
    );
    expect(disabled).toBe(true);
    expect(worker.requests.filter((r) => r.method === 'POST')).toEqual([]);
    await closeCloudDialog();
  });
});

describe('setting up a bring-your-own Cloudflare worker in Settings ▸ Cloud', () => {
  const worker = new FakeWorker();
  let base = '';
  let profile: Profile;
  let tools: ReturnType<typeof fakeDeployTools>;
  let app: AppSession;
  const page = pageOf(() => app);
  const SECRET_VALUE = 'sk-live-7f3a9c1e-worker-secret';
  const env = () => ({ ZELKOR_KEYCHAIN_SERVICE: `${SERVICE}-byo`, ...tools.env });

  beforeAll(async () => {
    worker.token = 'tok-team-a';
    base = await worker.start();
    profile = newProfile();
    tools = fakeDeployTools(profile);
    app = await AppSession.start(profile, env());
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: WORKER_KEY, value: '' });
    await app?.close();
    await worker.stop();
  });

  const inSettings = '[role="dialog"][aria-label="Settings"]';
  async function openCloudPage(): Promise<void> {
    await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'), 30_000);
    await app.keys([CTRL, ',']);
    await page.clickText(`${inSettings} nav button`, 'Cloud');
    await page.until(async () => (await page.textOf(`${inSettings} app-cloud-settings`)).length > 0, 'the Cloud page');
  }
  /** Types into a field of the Cloud page and commits it, as leaving the field does. */
  const typeInto = (label: string, text: string, kind = 'change') =>
    app.execute(
      `const el = document.querySelector('app-cloud-settings [aria-label="' + arguments[0] + '"]');
       el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true })); el.dispatchEvent(new Event(arguments[2], { bubbles: true }));`,
      label,
      text,
      kind,
    );
  const pill = () => page.textOf('app-cloud-settings .zelkor-settings__pill');
  const testConnection = async (expected: string) => {
    await page.clickText('app-cloud-settings button', 'Test connection');
    await page.until(async () => (await pill())[0] === expected, `"${expected}"`);
  };

  it('sets up the runtime, deploys the worker with its generated config, and tests the connection', async () => {
    await openCloudPage();
    await page.clickText('app-cloud-settings .zelkor-settings__provider-card', 'Your own Cloudflare');
    await page.until(async () => (await page.textOf('app-cloud-settings [role="tab"]')).length === 3, 'the provider tabs');

    await page.clickText('app-cloud-settings button', 'Set up runtime files');
    await page.untilToast('Deploy runtime ready', 30_000);
    const folder = await app.execute<string>(
      'return document.querySelector(\'app-cloud-settings [aria-label="Cloudflare runtime folder"]\').value',
    );
    expect(folder).toContain(join('com.zelkor.agentstudio', 'deploy', 'cloud'));
    expect(tools.calls().map((c) => [c.program, c.argv, c.cwd])).toEqual([['npm', ['install', '--no-audit', '--no-fund'], folder]]);

    await typeInto('Cloudflare worker name', 'Team-A');
    await page.clickText('app-cloud-settings button', 'Deploy worker');
    await page.untilToast('Deployed');
    expect(await page.consoleLines('Run')).toContain('$ npx wrangler deploy --config wrangler.byo.jsonc');
    const deploy = tools.calls().at(-1)!;
    expect([deploy.program, deploy.argv, deploy.cwd]).toEqual([
      'npx',
      ['--no', 'wrangler', 'deploy', '--config', 'wrangler.byo.jsonc'],
      folder,
    ]);
    expect(readFileSync(join(folder, 'wrangler.byo.jsonc'), 'utf8')).toBe(
      readFileSync(join(ROOT, 'ui/app/cloud/testdata/wrangler.byo.team-a.jsonc'), 'utf8'),
    );

    await typeInto('Cloudflare worker URL', base);
    await typeInto('Worker bearer token', 'tok-team-a');
    await testConnection('Reachable');
    expect(worker.of('GET', '/status').at(-1)!.headers['authorization']).toBe('Bearer tok-team-a');
    await typeInto('Worker bearer token', 'a-wrong-token');
    await testConnection('Auth failed - check the token');
    const gone = new FakeWorker();
    const goneBase = await gone.start();
    await gone.stop();
    await typeInto('Cloudflare worker URL', goneBase);
    await testConnection('Unreachable');
    await typeInto('Cloudflare worker URL', base);
    await typeInto('Worker bearer token', 'tok-team-a');
  });

  it('sends a worker secret to wrangler on standard input only', async () => {
    const before = tools.calls().length;
    await typeInto('Worker secret name', 'SHIP_API_KEY', 'input');
    await typeInto('Worker secret value', SECRET_VALUE, 'input');
    await page.clickText('app-cloud-settings .zelkor-settings__secrets button', 'Set');
    await page.untilToast('Secret saved');
    const calls = tools.calls().slice(before);
    expect(calls.map((c) => [c.argv, c.stdin])).toEqual([[['--no', 'wrangler', 'secret', 'put', 'SHIP_API_KEY'], SECRET_VALUE]]);
    expect(tools.calls().some((c) => c.argv.join(' ').includes(SECRET_VALUE))).toBe(false);
    const everywhere = await app.execute<string>(
      `return [document.documentElement.outerHTML,
               [...document.querySelectorAll('input, textarea')].map((e) => e.value).join('\\n'),
               JSON.stringify({ ...localStorage })].join('\\n');`,
    );
    expect(everywhere).not.toContain(SECRET_VALUE);
    const consoleText = [...(await page.consoleLines('Run')), ...(await page.consoleLines('Problems'))].join('\n');
    expect(consoleText).toContain('$ npx wrangler secret put SHIP_API_KEY');
    expect(consoleText).not.toContain(SECRET_VALUE);
  });

  it('remembers the token across a restart in the keychain, and forgets it when switched off', async () => {
    await app.execute(
      `const box = document.querySelector('app-cloud-settings [aria-label="Remember the worker token on this machine"]');
       if (!box.checked) box.click();`,
    );
    await app.waitFor(async () => (await app.invoke('zelkor_auth_token', { key: WORKER_KEY })).value === 'tok-team-a', 10_000);
    // The choice itself lives in local storage; the restart must find it there.
    await page.until(
      async () => (await app.execute<string | null>('return localStorage.getItem("zelkor.layout.rememberCloudToken")')) === 'true',
      'the stored choice',
    );
    await app.close();

    app = await AppSession.start(profile, env());
    await openCloudPage();
    // The keychain is read back shortly after start.
    const tokenField = () =>
      app.execute<string>('return document.querySelector(\'app-cloud-settings [aria-label="Worker bearer token"]\').value');
    await page.until(async () => (await tokenField()) === 'tok-team-a', 'the remembered token', 10_000);
    await testConnection('Reachable');
    expect(worker.of('GET', '/status').at(-1)!.headers['authorization']).toBe('Bearer tok-team-a');
    expect(await app.execute<string>('return JSON.stringify({ ...localStorage })')).not.toContain('tok-team-a');

    await app.execute('document.querySelector(\'app-cloud-settings [aria-label="Remember the worker token on this machine"]\').click()');
    await app.waitFor(async () => !(await app.invoke('zelkor_auth_token', { key: WORKER_KEY })).value, 10_000);
    expect((await app.invoke('zelkor_auth_token', { key: WORKER_KEY })).value ?? null).toBeNull();
  });
});

describe('Zelkor Cloud: the account, the deployed library of an operator and the deployments of a builder', () => {
  const cloud = new CloudStandIn();
  const worker = new FakeWorker();
  let base = '';
  let profile: Profile;
  let opened = '';
  let app: AppSession;
  const page = pageOf(() => app);
  const inSettings = '[role="dialog"][aria-label="Settings"]';
  const ordersSpec = { version: 1, id: 'wf-orders', name: 'Orders', graph: ordersGraph(), savedAt: '2026-12-01T10:00:00.000Z' };

  beforeAll(async () => {
    // The managed cloud serves sign-in, the profile, the account's deployments and each deployed workflow.
    worker.token = cloud.token;
    cloud.worker = worker;
    cloud.profile = { level: 'operator', owners: [] };
    worker.accountDeployments = [
      {
        workflowId: 'wf-orders',
        workflowName: 'Orders',
        deployedAt: '2026-12-01T10:00:00.000Z',
        updatedAt: '2026-12-01T10:00:00.000Z',
        runsThisMonth: 3,
      },
      {
        workflowId: 'wf-lost',
        workflowName: 'Lost flow',
        deployedAt: '2026-11-02T10:00:00.000Z',
        updatedAt: '2026-11-02T10:00:00.000Z',
        cronArmed: true,
      },
    ];
    worker.deployments.set('wf-orders', { spec: ordersSpec, savedAt: ordersSpec.savedAt });
    worker.deployments.set('wf-lost', { spec: { ...ordersSpec, id: 'wf-lost', name: 'Lost flow' }, savedAt: ordersSpec.savedAt });
    base = await cloud.start();
    profile = newProfile();
    opened = fakeBrowser(profile);
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: `${SERVICE}-zelkor` });
    await setLayoutAndReload(app, { zelkorCloudUrl: base });
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
    await cloud.stop();
  });

  const openZelkorTab = async () => {
    await app.keys([CTRL, ',']);
    await page.clickText(`${inSettings} nav button`, 'Cloud');
    await page.clickText('app-cloud-settings button', 'Zelkor Cloud');
  };
  const closeSettings = async () => {
    await app.keys(['\uE00C']);
    await page.until(
      async () => !(await app.execute<boolean>(`return !!document.querySelector('${inSettings}')`)),
      'the settings to close',
    );
  };

  it('signs in against the address the Cloud page names and shows the account', async () => {
    await openZelkorTab();
    await page.until(
      async () => (await page.textOf('app-cloud-settings')).join(' ').includes(`Sign-in is pointed at ${base}`),
      'the sign-in address',
    );
    await page.clickText('app-cloud-settings button', 'Sign in to Zelkor Cloud');
    await page.until(async () => existsSync(opened) && readFileSync(opened, 'utf8').includes('/auth/device?c='), 'the sign-in page');
    const code = new URL(readFileSync(opened, 'utf8').trim().split('\n').at(-1)!).searchParams.get('c')!;
    expect(cloud.approve(code)).toBe(true);
    await page.until(
      async () => (await page.textOf('app-cloud-settings .zelkor-cloud__account-heading')).includes(STAND_IN_EMAIL),
      'the account box',
    );
    await closeSettings();
  });

  it('lists the deployed workflows for an operator, and one opens read-only', async () => {
    await page.clickText('app-sidebar .zelkor-tab', 'Workflows');
    await page.until(
      async () => (await page.textOf('app-cloud-library .zelkor-cloud-library__title')).includes('Deployed'),
      'the cloud library',
    );
    await page.until(async () => (await page.textOf('app-cloud-library .zelkor-cloud-library__name')).length === 2, 'the deployed cards');
    expect(await page.textOf('app-cloud-library .zelkor-cloud-library__name')).toEqual(['Orders', 'Lost flow']);
    await page.clickText('app-cloud-library .zelkor-cloud-library__card', 'Orders');
    await page.until(
      async () => (await page.textOf('.zelkor-doctab--active .zelkor-doctab__name')).includes('Orders'),
      'the deployed document',
    );
    expect(worker.of('GET', '/agents/workflow-agent/wf-orders/workflow')).toHaveLength(1);
    await app.keys([CTRL, 's']);
    await page.untilToast('Preview is read-only');
  });

  it('shows a builder the deployments of the account, with and without a local copy, and stops one', async () => {
    cloud.profile = { level: 'builder', owners: [] };
    await openZelkorTab();
    await page.clickText('app-cloud-settings button[aria-label="Refresh account status"]', '');
    const summary = () => page.textOf('app-deployments-settings .zelkor-deployments__summary');
    await page.until(async () => (await summary())[0] === '2 deployments · 2 with no local copy', 'the deployments of the account');

    // Restoring one puts a local copy in the library.
    await page.clickText('app-deployments-settings .zelkor-deployments__buttons button', 'Restore');
    await page.clickText('app-deployments-settings button[aria-label="Refresh the deployment list"]', '');
    await page.until(async () => (await summary())[0] === '2 deployments · 1 with no local copy', 'the restored copy');

    const lostRow = await app.execute<number>(
      `return [...document.querySelectorAll('app-deployments-settings .zelkor-deployments__buttons')]
         .findIndex((b) => b.closest('li, .zelkor-deployments__row')?.textContent.includes('Lost flow'));`,
    );
    expect(lostRow).toBeGreaterThanOrEqual(0);
    await app.execute(
      `const rows = [...document.querySelectorAll('app-deployments-settings .zelkor-deployments__buttons')];
       [...rows[arguments[0]].querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stop').click();`,
      lostRow,
    );
    await page.clickText('app-confirm-dialog .zelkor-confirm__btn--filled', 'Stop deployment');
    await page.untilToast('Deployment stopped');
    expect(worker.of('DELETE', '/agents/workflow-agent/wf-lost/workflow')).toHaveLength(1);
  });
});
