import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, type Profile } from './harness';
import { ManagedCloud, answerQuestion, pressButton, signIn, textOf, toastTexts } from './managed-cloud';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-backup-${process.pid}`;
const CTRL = '\uE009';

const uploads = (cloud: ManagedCloud) => cloud.stand.requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/backups/'));

async function openBackupSection(app: AppSession): Promise<void> {
  await app.keys([CTRL, ',']);
  await pressButton(app, '[aria-label="Settings pages"]', 'Cloud');
  await app.waitFor(
    () => app.execute<boolean>('return !!document.querySelector("app-backup-settings .zelkor-deployments__toggle")'),
    15_000,
  );
  await app.execute(
    `const toggle = document.querySelector('app-backup-settings .zelkor-deployments__toggle');
     if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();`,
  );
}

describe('cloud backup in the desktop app', () => {
  const cloud = new ManagedCloud();
  let base: string;
  let profile: Profile;
  let app: AppSession;
  let workflowId = '';

  beforeAll(async () => {
    cloud.stand.profile = { level: 'admin', owners: [] };
    base = await cloud.start();
    profile = newProfile();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    await signIn(app, base, cloud.stand.token);
  });
  afterAll(async () => {
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
    await cloud.stop();
  });

  it('a save uploads once after 8 s of quiet; saving again unchanged sends nothing', async () => {
    await app.keys([CTRL, 's']);
    await answerQuestion(app, 'Name your workflow', 'Nightly');
    const saved = Date.now();
    await app.waitFor(async () => uploads(cloud).length === 1, 25_000);
    expect(Date.now() - saved).toBeGreaterThanOrEqual(7_500);
    const [upload] = uploads(cloud);
    workflowId = decodeURIComponent(upload.path.slice('/api/backups/'.length));
    expect(upload.headers['authorization']).toBe(`Bearer ${cloud.stand.token}`);
    expect(upload.body).toMatchObject({ spec: { id: workflowId, name: 'Nightly' }, connections: [] });

    await app.keys([CTRL, 's']);
    await new Promise((r) => setTimeout(r, 10_000));
    expect(uploads(cloud)).toHaveLength(1);
  });

  it('the Cloud backup section lists it, deletes it into Deleted backups and restores it', async () => {
    await openBackupSection(app);
    const row = `app-backup-settings [data-workflow-id="${workflowId}"]`;
    await app.waitFor(async () => (await textOf(app, row)).includes('Version 1 ·'), 15_000);
    expect(await textOf(app, row)).toContain('Nightly');

    await pressButton(app, row, 'Delete');
    await answerQuestion(app, 'Delete this backup?');
    await app.waitFor(async () => (await textOf(app, 'app-backup-settings')).includes('Deleted backups'), 15_000);
    expect(await textOf(app, row)).toContain('30 days left');
    await app.screenshot('desktop-backup-deleted');

    await pressButton(app, row, 'Restore');
    // The workflow is still in the library, so the app asks before replacing it.
    await answerQuestion(app, 'Replace the local copy?');
    await app.waitFor(async () => (await toastTexts(app)).some((t) => t.includes('Restored to your library')), 15_000);
    await app.keys(['\uE00C']);
  });

  it('a newer cloud revision shows "Conflict", and Compare opens the version history', async () => {
    cloud.uploadElsewhere(workflowId);
    await pressButton(app, 'app-sidebar', 'Workflows');
    await app.waitFor(
      () => app.execute<boolean>(`return !!document.querySelector('[data-workflow-id="${workflowId}"] button[aria-label="Rename"]')`),
      10_000,
    );
    await app.execute(`document.querySelector('[data-workflow-id="${workflowId}"] button[aria-label="Rename"]').click()`);
    await answerQuestion(app, 'Rename workflow', 'Nightly report');
    await app.waitFor(
      async () =>
        cloud.stand.requests.some((r) => r.method === 'POST' && r.path === `/api/backups/${workflowId}`) && uploads(cloud).length >= 2,
      25_000,
    );
    await openBackupSection(app);
    await app.execute('document.querySelector("app-backup-settings [aria-label=\\"Refresh the backup list\\"]").click()');
    const row = `app-backup-settings [data-workflow-id="${workflowId}"]`;
    await app.waitFor(async () => (await textOf(app, row)).includes('Conflict'), 15_000);
    expect(await textOf(app, row)).toContain('Version 2 ·');
    await pressButton(app, row, 'Compare');
    await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("app-version-history-dialog [role=dialog]")'), 10_000);
    await app.screenshot('desktop-backup-conflict-compare');
  });
});
