import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { addFromMenu, openEditor } from './editor';
import { stopAll } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

describe('the Portal tab', () => {
  it('asks for a trigger first, then for a place to deploy', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const session = await openEditor();
    try {
      const { page } = session;
      await page.getByRole('menuitem', { name: 'Window' }).click();
      await page.getByRole('menuitem', { name: 'Portal', exact: true }).click();
      const panel = page.locator('app-portal-panel');
      await panel.waitFor();
      await expect.poll(() => panel.innerText()).toContain('Not published');
      expect(await panel.innerText()).toContain('Add a Portal trigger from the Triggers palette');
      // Nothing to publish yet: the toolbar offers no Portal button.
      expect(await page.locator('app-toolbar').getByRole('button', { name: 'Portal', exact: true }).count()).toBe(0);

      const canvas = await page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').boundingBox();
      await addFromMenu(session, canvas!.x + canvas!.width / 3, canvas!.y + canvas!.height / 2, 'Triggers', 'Portal');
      await expect.poll(() => panel.innerText()).toContain('Choose where to deploy in Settings → Cloud first.');
      const settings = panel.getByRole('button', { name: 'Cloud settings' });
      expect(await settings.count()).toBe(1);
      expect(await panel.getByRole('button', { name: 'Publish portal' }).isDisabled()).toBe(true);
      await expect.poll(() => page.locator('app-toolbar').getByRole('button', { name: 'Portal', exact: true }).count()).toBe(1);
      await page.screenshot({ path: resolve(ARTIFACTS, 'portal-no-provider.png') });

      await settings.click();
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.waitFor();
      await expect.poll(() => dialog.locator('app-cloud-settings').count()).toBe(1);
    } finally {
      await session.close();
    }
  });
});
