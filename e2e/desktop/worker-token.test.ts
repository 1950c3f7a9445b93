import { afterAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, type Profile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-worker-${process.pid}`;
const WORKER_KEY = 'zelkor-auth:worker-token';

describe('the remembered worker token in the desktop app', () => {
  const profile: Profile = newProfile();
  const env = { ZELKOR_KEYCHAIN_SERVICE: SERVICE };
  let app: AppSession | null = null;

  async function startApp(): Promise<AppSession> {
    const session = await AppSession.start(profile, env);
    await session.waitFor(async () => session.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'), 30_000);
    return session;
  }

  afterAll(async () => {
    await app?.invoke('set_secret', { key: WORKER_KEY, value: '' });
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
  });

  it('moves a token an earlier version left in local storage into the keychain and reads it back after a restart', async () => {
    app = await startApp();
    expect(await app.invoke('set_secret', { key: 'zelkor-auth:device-token', value: 'device-tok-1' })).toEqual({ ok: true, value: null });
    await app.execute(
      `localStorage.setItem('zelkor.layout.rememberCloudToken', 'true');
       localStorage.setItem('zelkor.layout.cloudToken', JSON.stringify('worker-tok-1'));`,
    );
    // Killed at once, the page might not have written these to disk yet.
    await app.quit();

    // The next start moves the token out of local storage while remembering is on.
    app = await startApp();
    await app.waitFor(async () => app!.execute<boolean>('return localStorage.getItem("zelkor.layout.cloudToken") === null'), 15_000);
    await app.waitFor(async () => (await app!.invoke('zelkor_auth_token', { key: WORKER_KEY })).value === 'worker-tok-1', 15_000);
    await app.quit();

    app = await startApp();
    expect(await app.invoke('zelkor_auth_token', { key: WORKER_KEY })).toEqual({ ok: true, value: 'worker-tok-1' });
    expect(await app.invoke('zelkor_auth_token')).toEqual({ ok: true, value: 'device-tok-1' });
    expect(await app.invoke('zelkor_auth_token', { key: 'zelkor-auth:device-token' })).toEqual({ ok: true, value: 'device-tok-1' });
    expect(await app.invoke('zelkor_auth_token', { key: 'conn:c1:password' })).toEqual({
      ok: false,
      error: 'Only the sign-in and worker tokens can be read back.',
    });
    const stored = await app.execute<string>('return JSON.stringify({ ...localStorage })');
    expect(stored).not.toContain('worker-tok-1');
  });
});
