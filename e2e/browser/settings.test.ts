import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, toasts, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');
const PAGES = [
  'General',
  'Appearance',
  'Canvas',
  'Models',
  'API Keys',
  'Integrations',
  'Cloud',
  'Usage',
  'Updates',
  'Privacy',
  'Execution',
];

afterAll(stopAll);

async function ready(session: PageSession): Promise<void> {
  await session.page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
}

/** The page, ready, with the settings window opened by its shortcut. */
async function openSettings(session?: PageSession): Promise<{ session: PageSession; dialog: Locator }> {
  const s = session ?? (await openPage('/'));
  await ready(s);
  await s.page.keyboard.press('Control+,');
  const dialog = s.page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return { session: s, dialog };
}

const nav = (dialog: Locator) => dialog.getByRole('navigation', { name: 'Settings pages' });
const navLabels = (dialog: Locator) => nav(dialog).getByRole('button').allInnerTexts();
const goTo = (dialog: Locator, label: string) => nav(dialog).getByRole('button', { name: label, exact: true }).click();
const title = (dialog: Locator) => dialog.locator('.zelkor-settings__page-title').innerText();

describe('the settings window in a plain browser', () => {
  it('Ctrl+, opens "Settings" with the browser storage sentence; Escape closes it and a click in the card does not', async () => {
    const { session, dialog } = await openSettings();
    expect(await dialog.innerText()).toContain(
      'This is the browser preview: secrets are kept in memory only until the page is closed or reloaded. The desktop app keeps them in your OS keychain.',
    );
    expect(await navLabels(dialog)).toEqual(PAGES);
    await dialog.locator('.zelkor-settings__page-title').click();
    expect(await dialog.count()).toBe(1);
    await dialog.getByRole('searchbox', { name: 'Search settings' }).focus();
    await session.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    // Opened by the shortcut, the window holds the focus, so Escape closes it at once.
    await session.page.keyboard.press('Control+,');
    await dialog.waitFor();
    await session.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    await session.close();
  });

  it('search narrows the pages, says when nothing matches, and clearing restores every page and the requested one', async () => {
    const { session, dialog } = await openSettings();
    await goTo(dialog, 'Canvas');
    const search = dialog.getByRole('searchbox', { name: 'Search settings' });
    await search.fill('opt out');
    await expect.poll(() => navLabels(dialog)).toEqual(['Privacy']);
    expect(await title(dialog)).toBe('Privacy');
    await search.fill('zzzz');
    await expect.poll(() => dialog.getByText('No settings match.').count()).toBe(1);
    expect(await dialog.locator('.zelkor-settings__content').innerText()).toBe('');
    await search.fill('');
    await expect.poll(() => navLabels(dialog)).toEqual(PAGES);
    expect(await title(dialog)).toBe('Canvas');
    await session.close();
  });

  it('every page renders (a screenshot of each is kept)', async () => {
    const { session, dialog } = await openSettings();
    mkdirSync(ARTIFACTS, { recursive: true });
    for (const label of PAGES) {
      await goTo(dialog, label);
      await expect.poll(() => title(dialog)).toBe(label);
      await session.page.screenshot({ path: resolve(ARTIFACTS, `settings-${label.toLowerCase().replace(/ /g, '-')}.png`) });
    }
    await session.close();
  });

  it('the "Nord theme" card survives a reload', async () => {
    const { session, dialog } = await openSettings();
    await goTo(dialog, 'Appearance');
    await dialog.getByRole('button', { name: 'Nord theme' }).click();
    // Change detection is coalesced to the next frame, so the pressed state is drawn a moment after the click.
    await expect.poll(() => dialog.getByRole('button', { name: 'Nord theme' }).getAttribute('aria-pressed')).toBe('true');
    await session.page.reload();
    const again = await openSettings(session);
    await goTo(again.dialog, 'Appearance');
    await expect.poll(() => again.dialog.getByRole('button', { name: 'Nord theme' }).getAttribute('aria-pressed')).toBe('true');
    expect(await session.page.evaluate(() => document.documentElement.classList.contains('app-nord'))).toBe(true);
    await session.close();
  });

  it('a typed key survives closing and reopening; Save stores it, emptied and saved it is removed', async () => {
    const { session, dialog } = await openSettings();
    await goTo(dialog, 'API Keys');
    const field = dialog.getByLabel('OpenAI API key');
    expect(await field.getAttribute('placeholder')).toBe('Paste API key');
    await field.fill('sk-test-123456789');
    await dialog.getByRole('button', { name: 'Close settings' }).click();
    await session.page.keyboard.press('Control+,');
    expect(await field.inputValue()).toBe('sk-test-123456789');
    const save = field.locator('xpath=following-sibling::button[1]');
    expect(await save.isEnabled()).toBe(true);
    await save.click();
    await expect.poll(() => toasts(session)).toContainEqual(['Key saved', 'OpenAI']);
    expect([await field.inputValue(), await field.getAttribute('placeholder'), await save.isEnabled()]).toEqual([
      '',
      '\u2022'.repeat(8) + '  (stored)',
      false,
    ]);
    // Nothing of the key is kept in local storage.
    expect(await session.page.evaluate(() => JSON.stringify({ ...localStorage }).includes('sk-test'))).toBe(false);
    // Typed and then cleared: an empty pending entry, which removes the stored key.
    await field.fill('x');
    await field.fill('');
    expect(await save.isEnabled()).toBe(true);
    await field.press('Enter');
    await expect.poll(() => toasts(session)).toContainEqual(['Key removed', 'OpenAI']);
    await expect.poll(() => field.getAttribute('placeholder')).toBe('Paste API key');
    await session.close();
  });

  it('OpenAI without a key: empty model with its placeholder, the warning, no test, and "Add API key" focuses the field', async () => {
    const { session, dialog } = await openSettings();
    await goTo(dialog, 'Models');
    await dialog.getByRole('combobox', { name: 'Default model provider' }).selectOption('openai');
    const model = dialog.getByLabel('Default model id');
    expect([await model.inputValue(), await model.getAttribute('placeholder')]).toEqual(['', 'gpt-5-mini']);
    expect(await dialog.innerText()).toContain('No OpenAI API key configured. Add one to use this provider.');
    expect(await dialog.getByRole('button', { name: 'Test the default model connection' }).isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Add API key' }).click();
    const field = dialog.getByLabel('OpenAI API key');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await field.evaluate((el) => el.classList.contains('zelkor-settings__integration--highlight'))).toBe(true);
    expect(await title(dialog)).toBe('API Keys');
    await session.close();
  });
});

describe('the privacy page', () => {
  async function privacy(init?: string) {
    const session = await openPage('/');
    if (init) {
      await session.context.addInitScript(init);
      await session.page.reload();
    }
    const { dialog } = await openSettings(session);
    await goTo(dialog, 'Privacy');
    return { session, dialog };
  }

  it('lists the counter families with 59 in the heading text', async () => {
    const { session, dialog } = await privacy();
    await expect.poll(() => title(dialog)).toBe('Privacy');
    const text = await dialog.innerText();
    expect(text).toContain('59 counters in total, drawn from a closed list in the source.');
    expect(text).toMatch(/Which kinds of node get added to a canvas\s+node\.created 28 counters/);
    expect(text).toMatch(/How many times the studio is started\s+session\.started 1 counter/);
    expect(text).toContain('Each daily rollup also carries these 6 facts about this install:');
    await session.close();
  });

  it('switching collection off shows "0 waiting" and the collection-off note', async () => {
    const { session, dialog } = await privacy();
    const toggle = dialog.getByRole('switch', { name: 'Share anonymous usage counters' });
    expect(await toggle.isChecked()).toBe(true);
    await toggle.click();
    await expect.poll(() => toggle.isChecked()).toBe(false);
    const disclosure = dialog.getByRole('button', { name: /Pending upload/ });
    expect(await disclosure.innerText()).toContain('0 waiting');
    await disclosure.click();
    await expect.poll(() => disclosure.getAttribute('aria-expanded')).toBe('true');
    expect(await dialog.locator('#privacy-pending-upload').innerText()).toContain(
      'Nothing is pending. Collection is off, so no counters are being kept.',
    );
    await session.close();
  });

  it('a refused clipboard shows "Copy failed"', async () => {
    const { session, dialog } = await privacy(
      `Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });`,
    );
    const copy = dialog.getByRole('button', { name: 'Copy the install ID' });
    await expect.poll(() => copy.isEnabled(), { timeout: 10_000 }).toBe(true);
    await copy.click();
    await expect.poll(() => toasts(session)).toContainEqual(['Copy failed', 'The clipboard is unavailable in this context.']);
    await session.close();
  });

  it('"Reset install ID?" answered with "Reset ID" shows a new id; cancelled it keeps the old one', async () => {
    const { session, dialog } = await privacy();
    const id = dialog.getByRole('textbox', { name: 'Install ID' });
    await expect.poll(() => id.inputValue(), { timeout: 10_000 }).not.toBe('');
    const before = await id.inputValue();
    const reset = dialog.getByRole('button', { name: 'Reset the install ID' });
    const confirm = session.page.locator('.zelkor-confirm__card');
    await reset.click();
    expect(await confirm.locator('.zelkor-confirm__title').innerText()).toBe('Reset install ID?');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    expect(await id.inputValue()).toBe(before);
    await reset.click();
    await confirm.getByRole('button', { name: 'Reset ID' }).click();
    await expect.poll(() => id.inputValue()).not.toBe(before);
    expect(await id.inputValue()).not.toBe('');
    await session.close();
  });
});
