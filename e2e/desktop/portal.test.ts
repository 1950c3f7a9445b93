import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';
import { ManagedCloud, answerQuestion, menu, pressButton, reload, signIn, textOf, toastTexts } from './managed-cloud';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-portal-${process.pid}`;
const CTRL = '\uE009';

const node = (
  id: string,
  name: string,
  kind: string,
  category: string,
  ports: { id: string; role: string }[],
  data: Record<string, unknown>,
) => ({
  id,
  name,
  kind,
  category,
  icon: 'ti ti-circle',
  position: { x: id === 'trigger' ? 80 : 360, y: 120 },
  ports: ports.map((p) => ({ ...p, name: p.role })),
  data,
});

const SPEC = {
  version: 1,
  id: 'wf-support-desk',
  name: 'Support desk',
  graph: {
    nodes: [
      node('trigger', 'Portal', 'portal-trigger', 'trigger', [{ id: 'trigger-out', role: 'message-out' }], {
        mode: 'chat',
        access: 'token',
        slug: 'support-desk',
      }),
      node('agent', 'Agent', 'agent', 'agent', [{ id: 'agent-in', role: 'message-in' }], { prompt: 'Answer the visitor.' }),
    ],
    connections: [{ id: 'c1', outputId: 'trigger-out-out', inputId: 'agent-in-in', kind: 'handoff' }],
  },
  savedAt: '2026-12-01T00:00:00.000Z',
};

/** Whether the text is anywhere in local storage, session storage or the browser database. */
function storedAnywhere(app: AppSession, text: string): Promise<boolean> {
  return app.executeAsync<boolean>(
    `const done = arguments[arguments.length - 1];
     const needle = arguments[0];
     (async () => {
       const inStorage = (s) => Object.keys(s).some((k) => String(s.getItem(k)).includes(needle) || k.includes(needle));
       if (inStorage(localStorage) || inStorage(sessionStorage)) return true;
       for (const { name } of await indexedDB.databases()) {
         const db = await new Promise((ok, fail) => { const r = indexedDB.open(name); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
         for (const store of db.objectStoreNames) {
           const rows = await new Promise((ok) => { const r = db.transaction(store).objectStore(store).getAll(); r.onsuccess = () => ok(r.result); r.onerror = () => ok([]); });
           if (JSON.stringify(rows).includes(needle)) { db.close(); return true; }
         }
         db.close();
       }
       return false;
     })().then(done, (error) => done('error: ' + error));`,
    text,
  );
}

describe('a visitor portal in the desktop app', () => {
  const cloud = new ManagedCloud();
  let base: string;
  let profile: Profile;
  let app: AppSession;
  const panel = 'app-portal-panel';

  beforeAll(async () => {
    cloud.stand.profile = { level: 'admin', owners: [] };
    base = await cloud.start();
    profile = newProfile();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    await app.execute('localStorage.setItem("zelkor.layout.cloudProvider", JSON.stringify("zelkor"))');
    await signIn(app, base, cloud.stand.token);
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
    await cloud.stop();
  });

  it('publishes a saved Portal trigger → Agent workflow after pushing it', async () => {
    const file = join(profile.home, 'support-desk.zelkor.json');
    writeFileSync(file, JSON.stringify(SPEC));
    queueDialogAnswer(profile, file);
    await menu(app, 'File', 'Import');
    await app
      .waitFor(async () => (await textOf(app, '.zelkor-doctab--active, .zelkor-doctab.active')).includes('Support desk'), 15_000)
      .catch(() => undefined);
    await app.keys([CTRL, 's']);
    // An imported workflow may still ask for its name; the one it has is kept.
    await app
      .waitFor(async () => (await textOf(app, '.zelkor-confirm__title')) === 'Name your workflow', 2_000)
      .then(() => app.execute('document.querySelector(".zelkor-confirm__btn--filled").click()'))
      .catch(() => undefined);

    await menu(app, 'Window', 'Portal');
    await app.waitFor(async () => (await textOf(app, panel)).includes('Publish portal'), 15_000);
    await pressButton(app, panel, 'Publish portal');
    await app.waitFor(async () => (await toastTexts(app)).some((t) => t.includes('Portal is live')), 20_000);
    const push = cloud.stand.requests.findIndex((r) => r.method === 'POST' && /^\/agents\/workflow-agent\/[^/]+\/workflow$/.test(r.path));
    const publish = cloud.stand.requests.findIndex((r) => r.method === 'POST' && r.path.endsWith('/publish'));
    expect(push).toBeGreaterThanOrEqual(0);
    expect(publish).toBeGreaterThan(push);
    expect(await textOf(app, panel)).toContain('Live');
    expect(await app.execute<string>(`return document.querySelector('${panel} input[aria-label="Portal address"]').value`)).toBe(
      `${base}/p/support-desk`,
    );
    await app.screenshot('desktop-portal-live');
  });

  it('a minted key is shown once and is in no storage after a reload', async () => {
    await app.execute(
      `const input = document.querySelector('${panel} input[aria-label="Key name"]');
       input.value = 'Zapier';
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await pressButton(app, panel, 'Create key');
    await app.waitFor(async () => (await textOf(app, panel)).includes('Copy this key now'), 15_000);
    const secret = await textOf(app, `${panel} .zelkor-portal__secret code`);
    expect(secret).toMatch(/^zpk_live_/);
    expect(await textOf(app, panel)).toContain('Zapier');
    expect((await toastTexts(app)).some((t) => t.includes(secret))).toBe(false);

    await reload(app);
    // The scan does reach the stores: the saved workflow is found in them.
    expect(await storedAnywhere(app, 'Answer the visitor.')).toBe(true);
    expect(await storedAnywhere(app, secret)).toBe(false);
    // The tab stays open across the reload; the menu entry would close it.
    if (!(await app.execute<boolean>(`return !!document.querySelector('${panel}')`))) await menu(app, 'Window', 'Portal');
    await app.waitFor(async () => (await textOf(app, panel)).includes('Zapier'), 15_000);
    expect(await textOf(app, panel)).not.toContain(secret);
  });

  it('revoking and taking offline ask first, then the portal is offline', async () => {
    await app.execute(`document.querySelector('${panel} button[aria-label="Revoke Zapier"]').click()`);
    await answerQuestion(app, 'Revoke this access key?');
    await app.waitFor(async () => (await toastTexts(app)).some((t) => t.includes('Access key revoked')), 15_000);
    expect(cloud.stand.requests.some((r) => r.method === 'DELETE' && r.path.includes('/portal-tokens/'))).toBe(true);

    await pressButton(app, panel, 'Take offline');
    await answerQuestion(app, 'Take this portal offline?');
    await app.waitFor(async () => (await toastTexts(app)).some((t) => t.includes('Portal is offline')), 15_000);
    await app.waitFor(async () => (await textOf(app, `${panel} .zelkor-portal__state`)) === 'Not published', 10_000);
  });
});
