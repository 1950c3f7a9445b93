import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll } from './harness';

afterAll(stopAll);

describe('the cloud account in a browser page', () => {
  it('File > Preferences > Sign-in says that browser sign-in is not configured, and nothing is sent', async () => {
    const session = await openPage('/');
    const { page } = session;
    await page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
    await page.getByRole('menuitem', { name: 'File' }).click();
    await page.getByRole('menuitem', { name: 'Preferences' }).hover();
    await page.getByRole('menuitem', { name: 'Sign-in' }).click();
    const toast = page.locator('.zelkor-toast').filter({ hasText: 'Sign-in is not available' });
    await toast.waitFor({ timeout: 5_000 });
    expect(await toast.locator('.zelkor-toast__detail').innerText()).toBe('Browser sign-in is not configured in this build.');
    expect(session.requests.filter((url) => !url.startsWith(session.baseUrl))).toEqual([]);
    await session.close();
  });
});
