import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

/** The host object the desktop app injects, answering the few commands these tests need. */
const FAKE_DESKTOP = `window.__ZELKOR_IPC__ = {
  invoke: (cmd, args) => {
    const answers = {
      os_version: 'Debian GNU/Linux 12',
      has_provider_key: false,
      'plugin:dialog|open': '/home/u/plan.zelkor.json',
      read_workflow_file: JSON.stringify({ version: 1, id: 'wf-1', name: 'Quarterly plan', graph: { nodes: [], connections: [] }, savedAt: '2026-01-01T00:00:00Z' }),
    };
    return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject('Command ' + cmd + ' not found');
  },
  listen: () => Promise.resolve(() => {}),
};`;

async function open(desktop = false): Promise<PageSession> {
  const session = await openPage('/');
  if (desktop) {
    await session.context.addInitScript(FAKE_DESKTOP);
    await session.page.reload();
  }
  await session.page.locator('app-toolbar').waitFor({ timeout: 15_000 });
  return session;
}

const sidebarWidth = (session: PageSession, side: 'left' | 'right') =>
  session.page.locator(`app-sidebar.${side}-sidebar .zelkor-sidebar`).evaluate((el) => el.getBoundingClientRect().width);
const stripTabs = (session: PageSession, side: 'left' | 'right') =>
  session.page.locator(`app-sidebar.${side}-sidebar .zelkor-tab:not(.zelkor-tab--placeholder)`).allInnerTexts();
const docTabs = (session: PageSession) => session.page.locator('.zelkor-doctab .zelkor-doctab__name').allInnerTexts();

async function importWorkflow(session: PageSession): Promise<void> {
  await session.page.getByRole('menuitem', { name: 'File' }).click();
  await session.page.getByRole('menuitem', { name: 'Import' }).click();
}

afterAll(stopAll);

describe('workspace frame in a plain browser', () => {
  it('shows the toolbar, both panels, one Untitled Workflow tab and the browser status', async () => {
    const session = await open();
    const status = await session.page.locator('.zelkor-statusbar').innerText();
    expect(status).toContain('Browser preview');
    expect(status).toContain('Untitled Workflow');
    expect(status).not.toContain('unsaved');
    expect(await stripTabs(session, 'left')).toEqual(['Agents', 'Workflows', 'Runs']);
    expect(await stripTabs(session, 'right')).toEqual(['Prompt', 'Properties']);
    expect(await docTabs(session)).toEqual(['Untitled Workflow']);
    const strip = await session.page.locator('app-document-tabs').boundingBox();
    expect(strip).toMatchObject({ x: 320, y: 44, height: 36 });
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'workspace-browser.png') });
    await session.close();
  });

  it('a tab shows its pane: Workflows holds the workflows panel, Runs the runs panel', async () => {
    const session = await open();
    await session.page.locator('app-sidebar.left-sidebar .zelkor-tab', { hasText: 'Workflows' }).click();
    await session.page.locator('app-sidebar.left-sidebar [data-pane-id="workflows"] app-workflows-panel').waitFor();
    expect(await session.page.locator('app-sidebar.left-sidebar [data-pane-id="workflows"]').isVisible()).toBe(true);
    expect(await session.page.locator('app-sidebar.left-sidebar [data-pane-id="agents"]').isVisible()).toBe(false);
    await session.page.locator('app-sidebar.left-sidebar .zelkor-tab', { hasText: 'Runs' }).click();
    await session.page.locator('app-sidebar.left-sidebar [data-pane-id="runs"] app-runs-panel').waitFor();
    expect(await session.page.locator('app-sidebar.left-sidebar [data-pane-id="workflows"]').isVisible()).toBe(false);
    await session.close();
  });

  it('dragging the left handle far right stops at 640 px, far left at 220 px', async () => {
    const session = await open();
    const handle = session.page.locator('app-sidebar.left-sidebar .zelkor-sidebar__handle');
    const box = (await handle.boundingBox())!;
    const y = box.y + 40;
    await session.page.mouse.move(box.x + box.width / 2, y);
    await session.page.mouse.down();
    await session.page.mouse.move(box.x + 1000, y, { steps: 8 });
    await session.page.mouse.up();
    await expect.poll(() => sidebarWidth(session, 'left')).toBe(640);
    await expect.poll(() => session.page.evaluate(() => localStorage.getItem('zelkor.layout.leftWidth'))).toBe('640');
    const moved = (await handle.boundingBox())!;
    await session.page.mouse.move(moved.x + moved.width / 2, y);
    await session.page.mouse.down();
    await session.page.mouse.move(5, y, { steps: 8 });
    await session.page.mouse.up();
    await expect.poll(() => sidebarWidth(session, 'left')).toBe(220);
    await session.close();
  });

  it.each([
    ['100', 220, '220'],
    ['0', 320, '320'],
    ['5000', 640, '640'],
  ])('a stored left width of %s shows %i px and is stored corrected', async (stored, shown, after) => {
    const session = await open();
    await session.page.evaluate((w) => localStorage.setItem('zelkor.layout.leftWidth', w), stored);
    await session.page.reload();
    await session.page.locator('app-toolbar').waitFor();
    expect(await sidebarWidth(session, 'left')).toBe(shown);
    await expect.poll(() => session.page.evaluate(() => localStorage.getItem('zelkor.layout.leftWidth'))).toBe(after);
    await session.close();
  });

  it('Ctrl+B collapses and expands the left side; the document strip follows', async () => {
    const session = await open();
    await session.page.keyboard.press('Control+b');
    await expect.poll(() => sidebarWidth(session, 'left')).toBe(0);
    expect((await session.page.locator('app-document-tabs').boundingBox())?.x).toBe(0);
    await session.page.keyboard.press('Control+b');
    await expect.poll(() => sidebarWidth(session, 'left')).toBe(320);
    await session.close();
  });

  it('dragging a tab onto the other panel moves it there and makes it active', async () => {
    const session = await open();
    const runs = (await session.page.locator('app-sidebar.left-sidebar .zelkor-tab', { hasText: 'Runs' }).boundingBox())!;
    const prompt = (await session.page.locator('app-sidebar.right-sidebar .zelkor-tab', { hasText: 'Prompt' }).boundingBox())!;
    await session.page.mouse.move(runs.x + runs.width / 2, runs.y + runs.height / 2);
    await session.page.mouse.down();
    await session.page.mouse.move(runs.x + runs.width / 2 + 20, runs.y + runs.height / 2, { steps: 4 });
    const target = { x: prompt.x + prompt.width + 4, y: prompt.y + prompt.height / 2 };
    await session.page.mouse.move(target.x, target.y, { steps: 20 });
    await session.page.mouse.move(target.x + 2, target.y, { steps: 3 });
    await session.page.waitForTimeout(100);
    await session.page.mouse.up();
    await expect.poll(() => stripTabs(session, 'right')).toEqual(['Prompt', 'Runs', 'Properties']);
    expect(await stripTabs(session, 'left')).toEqual(['Agents', 'Workflows']);
    expect(await session.page.locator('app-sidebar.right-sidebar .zelkor-tab--active').innerText()).toBe('Runs');
    await session.close();
  });

  it('Ctrl+N opens new document tabs, each active in turn', async () => {
    const session = await open();
    await session.page.keyboard.press('Control+n');
    await session.page.keyboard.press('Control+n');
    // The tabs are drawn on the next frame after the key, not before the key press returns.
    await expect.poll(() => docTabs(session)).toEqual(['Untitled Workflow', 'Untitled Workflow', 'Untitled Workflow']);
    await expect.poll(() => session.page.locator('.zelkor-doctab').nth(2).getAttribute('aria-selected')).toBe('true');
    await session.close();
  });

  it('Ctrl+S asks for a name, saves, and says so; the tab and status bar take the name', async () => {
    const session = await open();
    await session.page.keyboard.press('Control+s');
    const dialog = session.page.getByRole('dialog', { name: 'Name your workflow' });
    await dialog.waitFor();
    const field = dialog.getByRole('textbox', { name: 'Workflow name' });
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await session.page.keyboard.type('  Sales pipeline  ');
    await session.page.keyboard.press('Enter');
    await expect
      .poll(() => session.page.locator('.zelkor-toast--success').innerText())
      .toContain('Workflow \u201cSales pipeline\u201d saved');
    expect(await docTabs(session)).toEqual(['Sales pipeline']);
    expect(await session.page.locator('.zelkor-statusbar').innerText()).toContain('Sales pipeline');
    await session.close();
  });

  it('an error toast stays: exporting in a plain browser explains that it needs the desktop app', async () => {
    const session = await open();
    await session.page.getByRole('menuitem', { name: 'File' }).click();
    await session.page.getByRole('menuitem', { name: 'Export' }).click();
    const toast = session.page.locator('.zelkor-toast--error');
    await expect.poll(() => toast.innerText()).toContain('Export failed');
    expect(await toast.innerText()).toContain('Saving workflow files is only available in the desktop app.');
    await session.page.waitForTimeout(3300);
    expect(await toast.count()).toBe(1);
    await session.page.getByRole('button', { name: 'Dismiss notification' }).click();
    await expect.poll(() => toast.count()).toBe(0);
    await session.close();
  });
});

describe('workspace frame in the desktop host', () => {
  it('says "Desktop" and a success toast is gone after 3.1 s', async () => {
    const session = await open(true);
    expect(await session.page.locator('.zelkor-statusbar').innerText()).toContain('Desktop');
    await importWorkflow(session);
    const toast = session.page.locator('.zelkor-toast--success');
    await expect.poll(() => toast.count()).toBe(1);
    expect(await toast.innerText()).toContain('Workflow imported');
    expect(await session.page.locator('.zelkor-statusbar').innerText()).toContain('Quarterly plan\n— unsaved'.split('\n')[0]);
    await session.page.waitForTimeout(3100);
    expect(await toast.count()).toBe(0);
    await session.close();
  });

  it('closing a dirty tab asks Cancel, Save or Discard; Escape keeps it, Enter discards', async () => {
    const session = await open(true);
    await importWorkflow(session);
    await expect.poll(() => docTabs(session)).toEqual(['Untitled Workflow', 'Quarterly plan']);
    const dirtyTab = session.page.locator('.zelkor-doctab', { hasText: 'Quarterly plan' });
    expect(await dirtyTab.getByRole('img', { name: 'Unsaved changes' }).count()).toBe(1);
    await dirtyTab.hover();
    await dirtyTab.getByRole('button', { name: 'Close tab' }).click();
    const dialog = session.page.getByRole('dialog', { name: 'Unsaved changes' });
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain('"Quarterly plan" has unsaved changes. Save before closing?');
    expect(await dialog.locator('button').allInnerTexts()).toEqual(['Cancel', 'Save', 'Discard']);
    await session.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await docTabs(session)).toEqual(['Untitled Workflow', 'Quarterly plan']);

    await dirtyTab.hover();
    await dirtyTab.getByRole('button', { name: 'Close tab' }).click();
    await dialog.waitFor();
    await expect.poll(() => session.page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Discard');
    await session.page.keyboard.press('Enter');
    await expect.poll(() => docTabs(session)).toEqual(['Untitled Workflow']);
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'workspace-desktop-fake.png') });
    await session.close();
  });
});
