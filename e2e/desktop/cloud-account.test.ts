import { existsSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CloudStandIn, STAND_IN_EMAIL } from '../../ui/app/cloud/testing/cloud-stand-in';
import { fakeBrowser } from './fake-browser';
import { AppSession, newProfile, type Profile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-cloud-${process.pid}`;

/** Marks the first visible button inside `scope` whose text is `label`, so a real click can reach it. */
async function markButton(app: AppSession, scope: string, label: string): Promise<string> {
  const mark = () =>
    app.execute<boolean>(
      `document.querySelectorAll('[data-e2e-target]').forEach((b) => b.removeAttribute('data-e2e-target'));
       const button = [...document.querySelectorAll(arguments[0] + ' button')]
         .find((b) => b.textContent.trim() === arguments[1] && b.getClientRects().length > 0);
       if (button) button.setAttribute('data-e2e-target', '');
       return !!button;`,
      scope,
      label,
    );
  // A menu opened by the previous click may take a frame or two to draw on a busy machine.
  await app.waitFor(mark, 5_000).catch(() => {
    throw new Error(`No visible button "${label}" in ${scope}`);
  });
  return '[data-e2e-target]';
}

const toastTexts = (app: AppSession) =>
  app.execute<string[]>('return [...document.querySelectorAll(".zelkor-toast")].map((t) => t.innerText.replace(/\\s+/g, " ").trim())');
const docIds = (app: AppSession) =>
  app.execute<string[]>('return [...document.querySelectorAll(".zelkor-doctab")].map((t) => t.getAttribute("data-doc-id"))');

describe('the cloud account in the desktop app', () => {
  const cloud = new CloudStandIn();
  let base: string;
  let profile: Profile;
  let opened: string;
  let app: AppSession | null = null;
  const env = { ZELKOR_KEYCHAIN_SERVICE: SERVICE };

  async function startApp(): Promise<AppSession> {
    const session = await AppSession.start(profile, env);
    await session.waitFor(async () => session.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'), 30_000);
    return session;
  }

  beforeAll(async () => {
    cloud.profile = { level: 'admin', owners: [{ ownerId: 'org_acme', name: 'Acme' }] };
    base = await cloud.start();
    profile = newProfile();
    opened = fakeBrowser(profile);
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
    await cloud.stop();
  });

  it('File > Preferences > Sign-in signs in through the system browser and keeps the token in the keychain', async () => {
    app = await startApp();
    await app.execute('localStorage.setItem("zelkor.layout.zelkorCloudUrl", JSON.stringify(arguments[0]))', base);
    await app.click(await markButton(app, '.zelkor-toolbar', 'File'));
    // The submenu opens on hover; its entry is pressed in the page.
    await app.execute(
      `[...document.querySelectorAll('.zelkor-menu--root .zelkor-menu__label')]
         .find((label) => label.textContent.trim() === 'Sign-in').closest('button').click();`,
    );

    // The system browser got the cloud's page for a code whose hash the app announced; the user approves it there.
    await app.waitFor(async () => existsSync(opened) && readFileSync(opened, 'utf8').includes('/auth/device?c='), 15_000);
    const page = readFileSync(opened, 'utf8').trim().split('\n').at(-1)!;
    expect(page.startsWith(`${base}/auth/device?c=`)).toBe(true);
    expect((await fetch(page)).status).toBe(200);
    const code = new URL(page).searchParams.get('c')!;
    expect((await fetch(`${base}/auth/device/approve`, { method: 'POST', body: JSON.stringify({ c: code }) })).status).toBe(200);

    await app.waitFor(async () => (await toastTexts(app!)).some((t) => t.includes('Signed in') && t.includes(STAND_IN_EMAIL)), 20_000);
    await app.waitFor(async () => app!.execute<boolean>('return !!document.querySelector(".zelkor-toolbar__avatar")'));
    await app.screenshot('desktop-cloud-signed-in');
    expect(await app.invoke('zelkor_auth_token')).toEqual({ ok: true, value: cloud.token });
    expect(cloud.of('/api/me').some((r) => r.headers['authorization'] === `Bearer ${cloud.token}`)).toBe(true);
  });

  it('is still signed in after a restart, without a new sign-in', async () => {
    // WebKit writes local storage to disk behind a short timer; give it that time before the app goes.
    await new Promise((r) => setTimeout(r, 1500));
    await app!.close();
    app = null;
    const starts = cloud.of('/api/auth/device/start').length;
    const profiles = cloud.of('/api/me').length;
    app = await startApp();
    await app.waitFor(async () => app!.execute<boolean>('return !!document.querySelector(".zelkor-toolbar__avatar")'), 15_000);
    const tooltip = await app.execute<string>('return document.querySelector(".zelkor-toolbar__avatar").title');
    expect(tooltip).toBe(`Signed in as ${STAND_IN_EMAIL}`);
    await app.waitFor(async () => cloud.of('/api/me').length > profiles);
    expect(cloud.of('/api/auth/device/start').length).toBe(starts);
  });

  it('the owner menu switches to the organisation: the documents close and the profile carries its header', async () => {
    await app!.waitFor(async () => app!.execute<boolean>('return !!document.querySelector("[aria-label=\\"Switch account\\"]")'), 15_000);
    const before = await docIds(app!);
    expect(before.length).toBeGreaterThan(0);
    await app!.click('[aria-label="Switch account"]');
    await app!.click(await markButton(app!, '.zelkor-toolbar', 'Acme'));
    await app!.waitFor(async () => cloud.of('/api/me').at(-1)?.headers['x-zelkor-owner'] === 'org_acme', 15_000);
    const after = await docIds(app!);
    expect(after.length).toBe(1);
    expect(before).not.toContain(after[0]);
    const label = await app!.execute<string>('return document.querySelector(".zelkor-toolbar__owner-label").innerText.trim()');
    expect(label).toBe('Acme');
    await app!.screenshot('desktop-cloud-owner-acme');
  });

  it('Sign out forgets the token and removes the keychain entry', async () => {
    await app!.click('.zelkor-toolbar__avatar');
    await app!.click(await markButton(app!, '.zelkor-toolbar', 'Sign out'));
    await app!.waitFor(async () => app!.execute<boolean>('return !document.querySelector(".zelkor-toolbar__avatar")'));
    await app!.waitFor(async () => (await app!.invoke('zelkor_auth_token')).value === null);
    expect(await app!.invoke('zelkor_auth_token')).toEqual({ ok: true, value: null });
    expect(await app!.invoke('has_secret', { key: 'zelkor-auth:device-token' })).toEqual({ ok: true, value: false });
    await app!.screenshot('desktop-cloud-signed-out');
  });
});
