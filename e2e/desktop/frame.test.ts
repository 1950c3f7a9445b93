import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile } from './harness';

const MODES = ['dark', 'light', 'charcoal', 'midnight', 'solarized-dark', 'nord'];

describe('the workspace frame in the desktop app', () => {
  let app: AppSession;
  beforeAll(async () => {
    app = await AppSession.start(newProfile());
    await app.waitFor(async () => app.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'));
  });
  afterAll(async () => {
    await app?.close();
  });

  it('says "Desktop" with the untitled document in the status bar', async () => {
    const status = await app.execute<string>('return document.querySelector(".zelkor-statusbar").innerText');
    expect(status).toContain('Desktop');
    expect(status).toContain('Untitled Workflow');
    await app.screenshot('desktop-frame');
  });

  it.each(MODES)('renders the %s theme after a reload (screenshot kept)', async (mode) => {
    await app.execute(`window.__beforeReload = true; localStorage.setItem("zelkor-theme", ${JSON.stringify(mode)}); location.reload();`);
    await app.waitFor(
      async () => app.execute<boolean>('return !window.__beforeReload && !!document.querySelector(".zelkor-statusbar")'),
      15_000,
    );
    const classes = await app.execute<string>('return document.documentElement.className');
    if (mode === 'light') expect(classes).not.toContain('app-dark');
    else expect(classes).toContain('app-dark');
    const background = await app.execute<string>(
      'return getComputedStyle(document.documentElement).getPropertyValue("--zelkor-canvas-bg").trim()',
    );
    expect(background).not.toBe('');
    await app.screenshot(`desktop-theme-${mode}`);
  });

  it('with more tabs than the strip shows, the newest is in view and each takes a click at its centre', async () => {
    for (let i = 0; i < 6; i++) await app.click('.zelkor-doctabs__new');
    const strip = () =>
      app.execute<{ row: { left: number; right: number }; tabs: { id: string; left: number; right: number; active: boolean }[] }>(
        `const row = document.querySelector('.zelkor-doctabs__row').getBoundingClientRect();
         return { row: { left: row.left, right: row.right }, tabs: [...document.querySelectorAll('.zelkor-doctab')].map((tab) => {
           const box = tab.getBoundingClientRect();
           return { id: tab.dataset.docId, left: box.left, right: box.right, active: tab.classList.contains('zelkor-doctab--active') };
         }) };`,
      );
    await app.waitFor(async () => {
      const { row, tabs } = await strip();
      const newest = tabs[tabs.length - 1]!;
      return tabs.length === 7 && newest.active && newest.left >= row.left && newest.right <= row.right;
    });
    const { row, tabs } = await strip();
    expect(tabs[0]!.left, 'the strip overflows').toBeLessThan(row.left);
    await app.screenshot('desktop-tabs-overflow');

    for (const [index, tab] of tabs.entries()) {
      // Scrolled into view as a user would with the strip's scroll bar, then clicked where the pointer really is.
      const centre = await app.execute<number[]>(
        `const tab = document.querySelector('.zelkor-doctab[data-doc-id="' + arguments[0] + '"]');
         tab.scrollIntoView({ block: 'nearest', inline: 'center' });
         const box = tab.getBoundingClientRect();
         return [box.left + box.width / 2, box.top + box.height / 2];`,
        tab.id,
      );
      await app.clickAt(centre);
      await app.waitFor(async () => (await strip()).tabs.find((t) => t.active)?.id === tab.id, 3000).catch(() => undefined);
      expect((await strip()).tabs.find((t) => t.active)?.id, `tab ${index + 1}`).toBe(tab.id);
    }
  });
});
