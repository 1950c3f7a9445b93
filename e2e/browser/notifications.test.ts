import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { addFromMenu } from './editor';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

const bell = (session: PageSession) => session.page.locator('app-notification-bell .zelkor-bell__trigger');
const badge = (session: PageSession) => session.page.locator('app-notification-bell .zelkor-bell__count');
const completedRuns = async (session: PageSession) =>
  (await session.page.locator('app-bottom-terminal .zelkor-console__message').allInnerTexts()).filter((line) => line === 'Run completed.')
    .length;

describe('the notification bell in a browser', () => {
  it('tells of a run that ended out of sight, clears on opening, and stays quiet for a muted kind', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const session = await openPage('/');
    try {
      await session.page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
      await session.page.waitForTimeout(300);
      await addFromMenu(session, 400, 200, 'Triggers', 'Manual');
      await session.page.locator('app-sidebar .zelkor-tab', { hasText: 'Runs' }).first().click();
      await session.page.locator('app-runs-panel').waitFor();
      expect(await badge(session).count()).toBe(0);
      expect(await bell(session).getAttribute('title')).toBe('Notifications');
      // Placed in the toolbar between two dividers.
      const neighbours = await session.page
        .locator('app-notification-bell')
        .evaluate((el) => [el.previousElementSibling?.className, el.nextElementSibling?.className]);
      expect(neighbours).toEqual(['zelkor-toolbar__divider', 'zelkor-toolbar__divider']);

      // The runs tab collapsed: the user is not watching the run.
      await session.page.keyboard.press('Control+b');
      await session.page.locator('.zelkor-toolbar__run button[aria-label="Run"]').click();
      await expect.poll(() => completedRuns(session)).toBe(1);
      await expect.poll(() => badge(session).innerText()).toBe('1');
      expect(await bell(session).getAttribute('title')).toBe('1 new notification');

      await bell(session).click();
      const panel = session.page.getByRole('menu', { name: 'Notifications' });
      await panel.waitFor();
      await expect.poll(() => panel.locator('.zelkor-bell__row-title').allInnerTexts()).toEqual(['"Untitled Workflow" finished']);
      expect(await panel.locator('.zelkor-bell__footer').innerText()).toBe(
        'Local runs only. Sign in to see what your deployed workflows are doing.',
      );
      await expect.poll(() => badge(session).count()).toBe(0);
      await session.page.waitForTimeout(200);
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'notification-bell.png') });
      // Opening the item closes the panel and brings the collapsed runs back.
      expect(await session.page.locator('app-runs-panel').isVisible()).toBe(false);
      await panel.getByRole('button', { name: '"Untitled Workflow" finished' }).click();
      await expect.poll(() => panel.count()).toBe(0);
      await expect.poll(() => session.page.locator('app-runs-panel').isVisible()).toBe(true);

      // Muting finished local runs: the next run adds nothing.
      await session.page.keyboard.press('Control+,');
      const dialog = session.page.getByRole('dialog', { name: 'Settings' });
      await dialog.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Cloud', exact: true }).click();
      const section = dialog.locator('app-notification-settings');
      await section.getByText('Notifications', { exact: true }).click();
      expect(await section.innerText()).toContain('It reports local runs. Sign in to include your deployed workflows.');
      const finished = section.getByLabel('Local runs that finished');
      expect(await finished.isChecked()).toBe(true);
      await finished.uncheck();
      await expect
        .poll(() => session.page.evaluate(() => localStorage.getItem('zelkor.layout.notificationsMutedKinds')))
        .toBe('["local-run-completed"]');
      await session.page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      await session.page.locator('.zelkor-toolbar__run button[aria-label="Run"]').click();
      await expect.poll(() => completedRuns(session)).toBe(2);
      // The feed is updated in the same turn as the run's end, so a short settle is enough to see nothing came.
      await session.page.waitForTimeout(500);
      expect(await badge(session).count()).toBe(0);
      expect(await bell(session).getAttribute('title')).toBe('Notifications');
    } finally {
      await session.close();
    }
  });
});
