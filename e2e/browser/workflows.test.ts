import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { addFromMenu, exported, openEditor } from './editor';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

async function ready(session: PageSession): Promise<void> {
  await session.page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
}

const tabNames = (session: PageSession) => session.page.locator('.zelkor-doctab .zelkor-doctab__name').allTextContents();
const activeName = (session: PageSession) => session.page.locator('.zelkor-statusbar__name').textContent();

/** Answers the open name prompt. */
async function answerPrompt(session: PageSession, text: string, button: string): Promise<void> {
  const input = session.page.locator('.zelkor-confirm__input');
  await input.waitFor({ timeout: 5000 });
  await input.fill(text);
  await session.page.locator('.zelkor-confirm__card').getByRole('button', { name: button, exact: true }).click();
}

/** New tab, Ctrl+S, name it: the saved workflow's name shows in the status bar. */
async function saveNew(session: PageSession, name: string): Promise<void> {
  await session.page.getByRole('button', { name: 'New workflow' }).click();
  await session.page.keyboard.press('Control+s');
  await answerPrompt(session, name, 'Save');
  await session.page.getByText(`Workflow \u201c${name}\u201d saved`).waitFor({ timeout: 5000 });
}

const panel = (session: PageSession) => session.page.locator('app-workflows-panel');

afterAll(stopAll);

describe('workflows', () => {
  it('New, Ctrl+S, name "Demo", reload: the tab "Demo" reopens, saved and active', async () => {
    const session = await openPage('/');
    await ready(session);
    await saveNew(session, 'Demo');
    expect(await activeName(session)).toBe('Demo');
    await session.page.reload();
    await ready(session);
    await expect.poll(() => tabNames(session), { timeout: 5000 }).toEqual(['Demo']);
    expect(await activeName(session)).toBe('Demo');
    expect(await session.page.locator('.zelkor-statusbar__unsaved').count()).toBe(0);
    await session.close();
  });

  it('cancelling the name prompt saves nothing: after a reload only an empty tab is open', async () => {
    const session = await openPage('/');
    await ready(session);
    await session.page.keyboard.press('Control+s');
    await session.page.locator('.zelkor-confirm__input').waitFor({ timeout: 5000 });
    await session.page.locator('.zelkor-confirm__card').getByRole('button', { name: 'Cancel', exact: true }).click();
    await session.page.reload();
    await ready(session);
    expect(await tabNames(session)).toEqual(['Untitled Workflow']);
    await session.close();
  });

  it('a node added from the palette is saved with the workflow and shown in the Workflows panel', async () => {
    const session = await openPage('/');
    await ready(session);
    await session.page.getByRole('button', { name: 'New workflow' }).click();
    await session.page.locator('app-agents-palette').getByText('Agent', { exact: true }).first().click();
    await session.page.keyboard.press('Control+s');
    await answerPrompt(session, 'Demo', 'Save');
    await session.page.getByText('Workflow \u201cDemo\u201d saved').waitFor({ timeout: 5000 });
    await session.page.reload();
    await ready(session);
    await session.page.locator('[data-tab-id="workflows"]').click();
    await expect.poll(() => panel(session).locator('.zelkor-workflows__card .zelkor-workflows__name').allTextContents()).toEqual(['Demo']);
    await session.close();
  });

  it('rename and delete with confirm from the Workflows panel', async () => {
    const session = await openPage('/');
    await ready(session);
    await saveNew(session, 'Demo');
    await session.page.locator('[data-tab-id="workflows"]').click();
    const card = panel(session).locator('.zelkor-workflows__card').first();
    await card.hover();
    await card.getByRole('button', { name: 'Rename' }).click();
    await answerPrompt(session, 'Renamed', 'Rename');
    await session.page.getByText('Renamed to \u201cRenamed\u201d').waitFor();
    expect(await tabNames(session)).toContain('Renamed');
    await card.hover();
    await card.getByRole('button', { name: 'Delete' }).click();
    await session.page.locator('.zelkor-confirm__title', { hasText: 'Delete workflow?' }).waitFor();
    await session.page.locator('.zelkor-confirm__card').getByRole('button', { name: 'Delete', exact: true }).click();
    await panel(session).getByText('No saved workflows yet.').waitFor();
    // The open tab keeps its copy as an unsaved document.
    expect(await tabNames(session)).toContain('Renamed');
    await session.close();
  });

  it('a template opens as a new unsaved tab', async () => {
    const session = await openPage('/');
    await ready(session);
    await session.page.locator('[data-tab-id="workflows"]').click();
    await panel(session).locator('[data-template-id="tpl-support-triage"]').click();
    await expect.poll(() => tabNames(session)).toEqual(['Untitled Workflow', 'Support triage (Orvalis)']);
    await session.page.locator('.zelkor-statusbar__unsaved').waitFor();
    await session.close();
  });

  it('Version History compares an older save with the library copy, and restoring it puts its graph back in the tab', async () => {
    const session = await openEditor();
    const page = session.page;
    await addFromMenu(session, 384, 144, 'Agents', 'Agent');
    await page.keyboard.press('Control+s');
    await answerPrompt(session, 'Demo', 'Save');
    await page.getByText('Workflow \u201cDemo\u201d saved').waitFor({ timeout: 5000 });
    await addFromMenu(session, 672, 144, 'Agents', 'Writer');
    await page.keyboard.press('Control+s');
    await expect.poll(() => page.getByText('Workflow \u201cDemo\u201d saved').count()).toBe(2);

    await page.getByRole('menuitem', { name: 'File' }).click();
    await page.getByRole('menuitem', { name: 'Version History' }).click();
    const history = page.getByRole('dialog', { name: 'Version history' });
    await history.getByText('Demo - saved edits that survive restarts.').waitFor();
    const rows = history.locator('.zelkor-history__version');
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.first().innerText()).toContain('Latest');
    await history.getByText('This is the current workflow').waitFor();

    await rows.nth(1).click();
    await expect.poll(() => history.locator('.zelkor-history__change').allInnerTexts()).toEqual(['Added agent "Writer"']);
    expect(await history.locator('.zelkor-history__count').textContent()).toBe('1 change');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: resolve(ARTIFACTS, 'version-history.png') });

    await history.getByRole('button', { name: 'Restore this version' }).click();
    await page.locator('.zelkor-confirm__title', { hasText: 'Restore this version?' }).waitFor();
    await page.locator('.zelkor-confirm__card').getByRole('button', { name: 'Restore', exact: true }).click();
    await page.getByText('Version restored').waitFor();
    await expect.poll(() => rows.count()).toBe(3);
    await page.keyboard.press('Escape');
    await expect.poll(() => history.count()).toBe(0);
    expect((await exported(session)).nodes.map((n) => n.name)).toEqual(['New Agent']);
    expect(await page.locator('.zelkor-statusbar__unsaved').count()).toBe(0);
    await session.close();
  });
});
