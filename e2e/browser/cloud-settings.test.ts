import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

/** The settings window on its Cloud page, opened by its shortcut. */
async function openCloudPage(session: PageSession): Promise<Locator> {
  await session.page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
  await session.page.keyboard.press('Control+,');
  const dialog = session.page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  await dialog.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Cloud', exact: true }).click();
  await dialog.locator('app-cloud-settings').waitFor();
  return dialog;
}

describe('the Cloud settings page in a browser', () => {
  it('offers three cards, then the chosen provider as tabs that survive a reload', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const session = await openPage('/');
    try {
      let dialog = await openCloudPage(session);
      const cards = dialog.locator('.zelkor-settings__provider-card');
      expect(await cards.locator('.zelkor-settings__provider-title').allInnerTexts()).toEqual([
        'Zelkor Cloud',
        'Your own Cloudflare',
        'Your own AWS',
      ]);
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'cloud-settings-cards.png') });
      await cards.filter({ hasText: 'Your own Cloudflare' }).click();
      const tabs = dialog.getByRole('tablist');
      // The page redraws a frame after the click.
      await tabs.getByRole('tab', { selected: true }).waitFor();
      expect(await tabs.getByRole('tab').allInnerTexts()).toEqual(['Zelkor Cloud', 'Your own Cloudflare', 'Your own AWS']);
      expect(await tabs.getByRole('tab', { selected: true }).innerText()).toBe('Your own Cloudflare');
      expect(await dialog.locator('.zelkor-settings__provider-card').count()).toBe(0);

      // Desktop-only parts: no browse button, no worker secrets, both runtime actions disabled.
      expect(await dialog.getByRole('button', { name: 'Browse for the runtime folder' }).count()).toBe(0);
      expect(await dialog.getByText('Worker secrets').count()).toBe(0);
      expect(await dialog.getByRole('button', { name: 'Set up runtime files' }).isDisabled()).toBe(true);
      expect(await dialog.getByRole('button', { name: 'Deploy worker' }).isDisabled()).toBe(true);
      expect(await dialog.getByText('Setting up the runtime writes to disk and runs npm, so it needs the desktop app.').count()).toBe(1);

      // The worker URL check: a message disables Test connection; loopback http passes.
      const url = dialog.getByRole('textbox', { name: 'Cloudflare worker URL' });
      const test = dialog.getByRole('button', { name: 'Test connection' });
      expect(await test.isDisabled()).toBe(true);
      for (const [typed, message] of [
        ['worker', 'That is not a valid URL.'],
        ['http://team-a.example.workers.dev', 'The worker URL must use https.'],
      ] as const) {
        await url.fill(typed);
        await url.blur();
        await expect.poll(() => dialog.getByRole('alert').innerText()).toContain(message);
        expect(await test.isDisabled()).toBe(true);
      }
      await url.fill('http://127.0.0.1:8787/');
      await url.blur();
      await expect.poll(() => dialog.getByRole('alert').count()).toBe(0);
      expect(await url.inputValue()).toBe('http://127.0.0.1:8787');
      expect(await test.isDisabled()).toBe(false);

      const domain = dialog.getByRole('textbox', { name: 'Custom portal domain' });
      await domain.fill('HTTPS://Agents.Example.com/p/orders');
      await domain.blur();
      await expect.poll(() => domain.inputValue()).toBe('agents.example.com');
      await expect.poll(() => dialog.getByText('beside the runtime').count()).toBe(1);
      const name = dialog.getByRole('textbox', { name: 'Cloudflare worker name' });
      await name.fill('-bad-');
      await name.blur();
      await expect.poll(() => dialog.getByText('Use lower-case letters, numbers and dashes.').count()).toBe(1);
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'cloud-settings-cloudflare.png'), fullPage: true });

      await session.page.reload();
      dialog = await openCloudPage(session);
      await dialog.getByRole('tab', { selected: true }).waitFor();
      expect(await dialog.getByRole('tab', { selected: true }).innerText()).toBe('Your own Cloudflare');
      expect(await dialog.getByRole('textbox', { name: 'Cloudflare worker URL' }).inputValue()).toBe('http://127.0.0.1:8787');
      expect(await dialog.getByRole('textbox', { name: 'Worker bearer token' }).inputValue()).toBe('');

      await dialog.getByRole('tab', { name: 'Your own AWS' }).click();
      await expect
        .poll(() => dialog.locator('app-cloud-settings').innerText())
        .toContain('Deploy the runtime to your own AWS account on ECS Fargate.');
      await dialog.getByRole('tab', { name: 'Zelkor Cloud' }).click();
      await dialog.getByText('Sign in with your Zelkor account to deploy agents to Zelkor Cloud.').waitFor();
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'cloud-settings-zelkor.png') });
    } finally {
      await session.close();
    }
  });

  it('the AWS tab outside the desktop app: fields checked as typed, every action disabled', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const session = await openPage('/');
    try {
      const dialog = await openCloudPage(session);
      await dialog.locator('.zelkor-settings__provider-card').filter({ hasText: 'Your own AWS' }).click();
      const panel = dialog.locator('app-aws-settings');
      await panel.waitFor();
      const actions = ['Plan', 'Deploy', 'Doctor', 'Set up runtime files'];
      for (const name of actions) expect(await panel.getByRole('button', { name, exact: true }).isDisabled()).toBe(true);
      expect(await panel.getByRole('button', { name: 'Browse for the runtime folder' }).count()).toBe(0);
      expect(
        await panel
          .getByText('Deploying to AWS runs the AWS CLI and CDK on your machine. Use the desktop app to plan, deploy or run doctor.')
          .count(),
      ).toBe(1);

      const set = async (label: string, value: string) => {
        const field = panel.getByLabel(label, { exact: true });
        await field.fill(value);
        await field.blur();
      };
      await set('Region', 'EU-West-1 ');
      await expect.poll(() => panel.getByLabel('Region', { exact: true }).inputValue()).toBe('eu-west-1');
      expect(await session.page.evaluate(() => localStorage.getItem('zelkor.layout.awsRegion'))).toBe('"eu-west-1"');

      for (const [label, value] of [
        ['Account ID', '123456789012'],
        ['Name prefix', 'acme-agents'],
        ['Permissions boundary', 'arn:aws:iam::123456789012:policy/PlatformBoundary'],
        ['Bootstrap qualifier', 'zelkor'],
        ['Alarm topic ARN', 'arn:aws:sns:eu-west-1:123456789012:platform-alarms'],
        ['Runtime folder', '/data/cloud-aws'],
      ] as const) {
        await set(label, value);
      }
      await panel.getByLabel('Cost allocation tags', { exact: true }).fill('app');
      await panel.getByLabel('Cost allocation tag 1 value', { exact: true }).fill('zelkor');
      await expect.poll(() => panel.getByText('needs attention').count()).toBe(0);

      await set('Account ID', '12345');
      await expect.poll(() => panel.getByText('Account ID must be exactly 12 digits.').count()).toBe(1);
      await expect.poll(() => panel.getByText('1 field needs attention').count()).toBe(1);
      for (const name of actions) expect(await panel.getByRole('button', { name, exact: true }).isDisabled()).toBe(true);
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'cloud-settings-aws.png'), fullPage: true });
    } finally {
      await session.close();
    }
  });

  it('with one saved workflow, Export now downloads the library as one file', async () => {
    const session = await openPage('/');
    try {
      await session.page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
      await session.page.keyboard.press('Control+s');
      const input = session.page.locator('.zelkor-confirm__card input');
      await input.waitFor();
      await input.fill('Orders');
      await session.page.locator('.zelkor-confirm__card').getByRole('button', { name: 'Save', exact: true }).click();
      await session.page.getByText('Workflow \u201cOrders\u201d saved').waitFor({ timeout: 5000 });
      const dialog = await openCloudPage(session);
      const section = dialog.locator('app-library-export-settings');
      // A non-empty library starts collapsed.
      expect(await section.innerText()).toContain('1 workflow');
      await section.getByRole('button', { name: /Library export/ }).click();
      await expect.poll(() => section.innerText()).toContain('In the browser the library downloads as a single file instead of a folder.');
      const [download] = await Promise.all([
        session.page.waitForEvent('download'),
        section.getByRole('button', { name: 'Export now' }).click(),
      ]);
      expect(download.suggestedFilename()).toMatch(/^zelkor-library-\d{4}-\d{2}-\d{2}\.json$/);
      await section.getByText(/^Last export: zelkor-library-/).waitFor();
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'cloud-settings-library-export.png') });
    } finally {
      await session.close();
    }
  });

  it('the cloud dialog on an unsaved tab asks to save first, keeps Tab in the card and closes on Escape', async () => {
    const session = await openPage('/');
    try {
      const settings = await openCloudPage(session);
      await settings.locator('.zelkor-settings__provider-card').filter({ hasText: 'Your own Cloudflare' }).click();
      const url = settings.getByRole('textbox', { name: 'Cloudflare worker URL' });
      await url.fill('http://127.0.0.1:9');
      await url.blur();
      await settings.getByRole('button', { name: 'Close' }).first().click();
      await settings.waitFor({ state: 'detached' });

      await session.page.getByRole('button', { name: 'Cloud', exact: true }).click();
      const dialog = session.page.getByRole('dialog', { name: 'Deploy "Untitled Workflow"' });
      await dialog.waitFor();
      await dialog.getByText('Save this workflow to the library before deploying it.').waitFor();
      expect(await dialog.getByRole('button', { name: 'Save workflow' }).count()).toBe(1);
      expect(await dialog.getByRole('button', { name: 'Deploy workflow' }).isDisabled()).toBe(true);
      expect(await dialog.innerText()).toContain('This workflow has not been deployed before.');
      expect(await dialog.getByRole('button', { name: 'Redeploy previous' }).count()).toBe(0);
      await session.page.screenshot({ path: resolve(ARTIFACTS, 'cloud-dialog-unsaved.png') });

      // Twenty Tabs forward and back never leave the card.
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i < 20; i += 1) {
          await session.page.keyboard.press(key);
          expect(await dialog.evaluate((card) => card.contains(document.activeElement))).toBe(true);
        }
      }
      await session.page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await session.close();
    }
  });
});
