import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { addFromMenu } from './editor';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

const toasts = (session: PageSession) => session.page.locator('app-toast').innerText();
const consoleBox = (session: PageSession) => session.page.locator('app-bottom-terminal .zelkor-console');
const consoleLines = (session: PageSession) => session.page.locator('app-bottom-terminal .zelkor-console__message').allInnerTexts();

/** The plain browser page (no desktop host), once the canvas has drawn its first frame. */
async function openEditor(): Promise<PageSession> {
  const session = await openPage('/');
  await session.page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
  await session.page.waitForTimeout(300);
  return session;
}

/** Shows the Runs tab from its side's tab strip. */
async function showRuns(session: PageSession): Promise<void> {
  await session.page.locator('app-sidebar .zelkor-tab', { hasText: 'Runs' }).first().click();
  await session.page.locator('app-runs-panel').waitFor();
}

async function pressRun(session: PageSession): Promise<void> {
  await session.page.locator('.zelkor-toolbar__run button[aria-label="Run"]').click();
}

describe('running a workflow in the browser', () => {
  it('an empty canvas has nothing to run; a lone Manual trigger runs to completion and lands in the history', async () => {
    const session = await openEditor();
    await pressRun(session);
    await expect.poll(() => toasts(session)).toContain('Nothing to run');
    expect(await toasts(session)).toContain('Drop some agents onto the canvas first.');

    await addFromMenu(session, 400, 200, 'Triggers', 'Manual');
    await showRuns(session);
    await session.page.locator('app-runs-panel textarea').first().fill('hello there');
    await session.page.locator('app-runs-panel').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => consoleLines(session)).toContain('Run completed.');
    expect(await consoleLines(session)).toEqual(['Run started — "hello there".', '→ Manual Trigger', 'Run completed.']);
    const panel = session.page.locator('app-runs-panel');
    await expect.poll(() => panel.locator('.zelkor-runs__history-row').count()).toBe(1);
    expect(await panel.locator('.zelkor-runs__history-title').innerText()).toBe('hello there');
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'runs-completed.png') });

    // The past run on the canvas, then gone again.
    await panel.locator('.zelkor-runs__history-open').click();
    await panel.getByRole('button', { name: 'Bring to Canvas' }).click();
    await expect.poll(() => panel.innerText()).toContain('Viewing a past run');
    const tabs = await session.page.locator('.zelkor-doctab .zelkor-doctab__name').allInnerTexts();
    expect(tabs.some((t) => /— run /.test(t))).toBe(true);
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'runs-past-run.png') });
    await panel.getByRole('button', { name: 'Stop viewing past run' }).click();
    await expect.poll(() => panel.innerText()).not.toContain('Viewing a past run');
    await session.close();
  });

  it('a SQL Query blocks the run on the browser preview with one problem, cleared with the Problems tab', async () => {
    const session = await openEditor();
    await addFromMenu(session, 400, 200, 'Triggers', 'Manual');
    await addFromMenu(session, 700, 200, 'Flow', 'SQL Query');
    await pressRun(session);
    await expect.poll(() => toasts(session)).toContain('Run blocked');
    expect(await toasts(session)).toContain(
      '1 problem would prevent this workflow from running on Browser preview. See the Problems console.',
    );
    const badge = session.page.locator('app-bottom-terminal .zelkor-console__badge');
    expect(await badge.innerText()).toBe('1');
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'runs-blocked.png') });
    await session.page.locator('app-bottom-terminal').getByRole('button', { name: 'Clear current tab' }).click();
    await expect.poll(() => badge.count()).toBe(0);
    expect(await session.page.locator('app-bottom-terminal .zelkor-console__empty').innerText()).toBe('No output yet.');
    await session.close();
  });

  it('the console resizes by its top edge between 140 and 520 px', async () => {
    const session = await openEditor();
    await session.page.keyboard.press('Control+`');
    const box = consoleBox(session);
    const body = session.page.locator('app-bottom-terminal .zelkor-console__body');
    await expect.poll(() => body.evaluate((el) => el.getBoundingClientRect().height)).toBe(260);
    const handle = session.page.locator('app-bottom-terminal .zelkor-console__handle');
    const drag = async (dy: number) => {
      const rect = (await handle.boundingBox())!;
      await session.page.mouse.move(rect.x + 200, rect.y + 3);
      await session.page.mouse.down();
      await session.page.mouse.move(rect.x + 200, rect.y + 3 + dy, { steps: 6 });
      await session.page.mouse.up();
    };
    await drag(-600);
    await expect.poll(() => body.evaluate((el) => el.getBoundingClientRect().height)).toBe(520);
    await drag(700);
    await expect.poll(() => body.evaluate((el) => el.getBoundingClientRect().height)).toBe(140);
    expect(await box.locator('[aria-label="Copy output"]').getAttribute('title')).toBe('Copy output');
    await session.close();
  });
});
