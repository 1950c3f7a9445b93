import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

describe('the setup wizard in a plain browser page', () => {
  it('does not open by itself; from the settings window it ignores Escape and says installing needs the desktop app', async () => {
    const session = await openPage('/', { firstRun: true });
    const { page } = session;
    await page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
    await page.locator('app-onboarding-dialog').waitFor({ state: 'attached' });
    expect(await page.locator('.zelkor-setup').count()).toBe(0);

    await page.keyboard.press('Control+,');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.locator('#run-setup-wizard-control').click();
    const wizard = page.getByRole('dialog', { name: 'Setup wizard' });
    await wizard.getByRole('heading', { name: 'Welcome to Zelkor Agent Studio' }).waitFor();

    // Escape reaches neither the wizard nor the settings window beneath it.
    await page.keyboard.press('Escape');
    expect([await wizard.count(), await settings.count()]).toEqual([1, 1]);

    await wizard.getByRole('button', { name: 'Get started' }).click();
    await wizard.getByRole('button', { name: /Local models via Ollama/ }).click();
    await wizard.getByRole('heading', { name: 'Install Ollama' }).waitFor();
    const install = wizard.getByRole('button', { name: 'Install Ollama' });
    expect([await install.isDisabled(), await install.getAttribute('title')]).toEqual([true, 'Installing Ollama needs the desktop app.']);
    expect(await wizard.innerText()).toContain('Installing Ollama needs the desktop app.');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: resolve(ARTIFACTS, 'wizard-browser-install.png') });

    await wizard.getByRole('button', { name: 'Skip setup' }).click();
    await wizard.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => localStorage.getItem('zelkor.layout.firstRunDone'))).toBe('true');
    await session.close();
  });
});
