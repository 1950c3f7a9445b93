import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

async function ready(session: PageSession): Promise<void> {
  await session.page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
}

/** Stores the theme keys, reloads, and waits for the root. */
async function reloadWith(session: PageSession, values: Record<string, string>): Promise<void> {
  await session.page.evaluate((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, values);
  await session.page.reload();
  await ready(session);
}

const rootClasses = (session: PageSession) =>
  session.page.evaluate(() => [...document.documentElement.classList].filter((c) => c.startsWith('app-')).sort());

const token = (session: PageSession, name: string) =>
  session.page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

const primaryColour = (session: PageSession) =>
  session.page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.color = 'var(--p-primary-color)';
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });

afterAll(stopAll);

describe('themes', () => {
  it('a stored "nord" mode gives the nord classes and canvas colour after a reload', async () => {
    const session = await openPage('/');
    await ready(session);
    await reloadWith(session, { 'zelkor-theme': 'nord' });
    expect(await rootClasses(session)).toEqual(['app-dark', 'app-nord']);
    expect(await token(session, '--zelkor-canvas-bg')).toBe('#2e3440');
    expect(await session.page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(46, 52, 64)');
    await session.close();
  });

  it.each([
    ['light', [], '#f2f3f5'],
    ['dark', ['app-dark'], '#0c0a10'],
    ['charcoal', ['app-charcoal', 'app-dark'], '#17161a'],
    ['midnight', ['app-dark', 'app-midnight'], '#0b1020'],
    ['solarized-dark', ['app-dark', 'app-solarized'], '#002b36'],
    ['solarized', ['app-dark'], '#0c0a10'],
  ])('stored mode %j gives classes %j and canvas %s', async (mode, classes, canvas) => {
    const session = await openPage('/');
    await ready(session);
    await reloadWith(session, { 'zelkor-theme': mode });
    expect(await rootClasses(session)).toEqual(classes);
    expect(await token(session, '--zelkor-canvas-bg')).toBe(canvas);
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, `theme-${mode}.png`) });
    await session.close();
  });

  it('each palette changes the primary colour (dark scheme: step 400)', async () => {
    const session = await openPage('/');
    await ready(session);
    const seen: Record<string, string> = {};
    for (const palette of ['iris', 'azure', 'emerald', 'monochrome', 'blue']) {
      await reloadWith(session, { 'zelkor-palette': palette });
      seen[palette] = await primaryColour(session);
    }
    expect(seen).toEqual({
      iris: 'rgb(149, 142, 250)',
      azure: 'rgb(60, 136, 236)',
      emerald: 'rgb(52, 211, 153)',
      monochrome: 'rgb(135, 143, 163)',
      blue: 'rgb(60, 136, 236)',
    });
    expect(await session.page.evaluate(() => localStorage.getItem('zelkor-palette'))).toBe('azure');
    await session.close();
  });
});

describe('leaving the page', () => {
  it('with an unsaved tab the browser asks first: staying keeps the page, leaving reloads without the tab', async () => {
    const session = await openPage('/');
    const page = session.page;
    await ready(session);
    await page.locator('app-agents-palette').getByText('Agent', { exact: true }).first().click();
    await page.locator('.zelkor-statusbar__unsaved').waitFor();

    const asked: string[] = [];
    page.once('dialog', (dialog) => {
      asked.push(dialog.type());
      void dialog.dismiss();
    });
    await page.close({ runBeforeUnload: true });
    await expect.poll(() => asked).toEqual(['beforeunload']);
    await page.waitForTimeout(300);
    expect(page.isClosed()).toBe(false);

    page.once('dialog', (dialog) => {
      asked.push(dialog.type());
      void dialog.accept();
    });
    await page.reload();
    await ready(session);
    expect(asked).toEqual(['beforeunload', 'beforeunload']);
    expect(await page.locator('.zelkor-statusbar__unsaved').count()).toBe(0);
    await session.close();
  });

  it('with nothing unsaved the page closes without a prompt', async () => {
    const session = await openPage('/');
    const page = session.page;
    await ready(session);
    await page.locator('[data-tab-id="workflows"]').click();
    const asked: string[] = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.type());
      void dialog.dismiss();
    });
    const closed = new Promise<void>((done) => page.once('close', () => done()));
    await page.close({ runBeforeUnload: true });
    await closed;
    expect(asked).toEqual([]);
    await session.close();
  });
});
