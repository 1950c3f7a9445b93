import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CloudStandIn, type SeenRequest } from '../../ui/app/cloud/testing/cloud-stand-in';
import { AppSession, newProfile, type Profile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-notify-${process.pid}`;

/** The managed cloud's notification answer: a scheduled run of "Nightly" failed, and a gate waits for a person. */
const ANSWER = {
  at: Date.now(),
  deployments: [
    {
      workflowId: 'wf-nightly',
      workflowName: 'Nightly',
      runs: [
        { runId: 'run-1', status: 'failed', source: 'schedule', error: 'The model provider answered 429.', endedAt: Date.now() - 60_000 },
      ],
      issues: [],
      pending: [
        {
          kind: 'approval',
          id: 'req-7',
          nodeId: 'gate',
          nodeName: 'Publish gate',
          message: 'Publish the report?',
          runId: 'run-2',
          since: Date.now() - 30_000,
        },
      ],
    },
  ],
  proposals: [],
};

const bellText = (app: AppSession, selector: string) =>
  app.execute<string | null>('const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null', selector);

describe('the notification bell in the desktop app', () => {
  const cloud = new CloudStandIn();
  const approvals: SeenRequest[] = [];
  let base: string;
  let profile: Profile;
  let app: AppSession | null = null;
  const env = { ZELKOR_KEYCHAIN_SERVICE: SERVICE };

  beforeAll(async () => {
    cloud.routes = (request) => {
      if (!cloud.signedIn(request)) return { status: 401, body: { error: 'Your sign-in has expired.' } };
      if (request.method === 'GET' && request.path === '/api/notifications') return { status: 200, body: ANSWER };
      if (request.method === 'POST' && request.path === '/agents/workflow-agent/wf-nightly/approvals') {
        approvals.push(request);
        return { status: 200, body: { delivered: true } };
      }
      return null;
    };
    base = await cloud.start();
    profile = newProfile();
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
    await cloud.stop();
  });

  async function startApp(): Promise<AppSession> {
    const session = await AppSession.start(profile, env);
    await session.waitFor(async () => session.execute<boolean>('return !!document.querySelector("app-notification-bell")'), 30_000);
    return session;
  }

  it('shows a failed scheduled run and a waiting approval, approves it in place, and says when the cloud is gone', async () => {
    // Signed in with the cloud's own token kept in the real keychain, as a finished device sign-in leaves it.
    app = await startApp();
    await app.execute('localStorage.setItem("zelkor.layout.zelkorCloudUrl", JSON.stringify(arguments[0]))', base);
    expect((await app.invoke('set_secret', { key: 'zelkor-auth:device-token', value: cloud.token })).ok).toBe(true);
    // WebKit writes local storage to disk behind a short timer; give it that time before the app goes.
    await new Promise((r) => setTimeout(r, 1500));
    await app.close();
    app = await startApp();

    await app.waitFor(async () => (await bellText(app!, '.zelkor-bell__count')) === '2', 20_000);
    const problem = await app.execute<boolean>(
      'return document.querySelector(".zelkor-bell__count").classList.contains("zelkor-bell__count--problem")',
    );
    expect(problem).toBe(true);
    expect(await app.execute<string>('return document.querySelector(".zelkor-bell__trigger").title')).toBe('1 thing waiting on you');
    const polled = cloud.of('/api/notifications')[0];
    expect(polled.headers['authorization']).toBe(`Bearer ${cloud.token}`);

    await app.click('.zelkor-bell__trigger');
    await app.waitFor(async () => (await bellText(app!, '.zelkor-bell__row .zelkor-bell__row-title')) !== null);
    expect(await bellText(app, '.zelkor-bell__row .zelkor-bell__row-title')).toBe('Scheduled run of "Nightly" failed');
    expect(await bellText(app, '.zelkor-bell__action .zelkor-bell__row-title')).toBe('Publish gate');
    await app.waitFor(async () => (await bellText(app!, '.zelkor-bell__count')) === '1');
    await app.screenshot('desktop-notification-bell');

    await app.click('.zelkor-bell__approve');
    await app.waitFor(async () => approvals.length === 1);
    expect(approvals[0].body).toEqual({ requestId: 'req-7', approved: true });
    expect(approvals[0].headers['authorization']).toBe(`Bearer ${cloud.token}`);

    // The cloud goes away: a check now keeps what was last known and says so.
    await cloud.stop();
    await app.click('.zelkor-bell__icon-btn');
    await app.waitFor(async () => ((await bellText(app!, '.zelkor-bell__footer')) ?? '').includes('Could not reach Zelkor Cloud'), 15_000);
    expect(await bellText(app, '.zelkor-bell__note--warning')).toBe('Could not reach Zelkor Cloud. Showing what was last known.');
    expect(await bellText(app, '.zelkor-bell__row .zelkor-bell__row-title')).toBe('Scheduled run of "Nightly" failed');
    await app.screenshot('desktop-notification-unreachable');
  });
});
