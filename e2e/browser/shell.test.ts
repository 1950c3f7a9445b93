import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

/** A stand-in for the object the desktop host injects before any page script. */
const FAKE_IPC = `window.__ZELKOR_IPC__ = {
  invoke: (cmd) => cmd === 'os_version' ? Promise.resolve('Debian GNU/Linux 12') : Promise.reject('Command ' + cmd + ' not found'),
  listen: () => Promise.resolve(() => {}),
};`;

async function openAs(desktop: boolean): Promise<PageSession> {
  const session = await openPage('/');
  if (desktop) {
    await session.context.addInitScript(FAKE_IPC);
    await session.page.reload();
  }
  await session.page.locator('app-root .zelkor-statusbar').waitFor({ timeout: 15_000 });
  return session;
}

/**
 * Dispatches a cancelable event at the window, where only the start page's own listeners sit (the app's
 * shortcut handler listens on the document), and reports whether its default was cancelled and whether a
 * listener added after the page's still received it.
 */
function dispatch(session: PageSession, kind: 'keydown' | 'wheel', init: Record<string, unknown>) {
  return session.page.evaluate(
    ({ kind, init }) => {
      const event =
        kind === 'wheel'
          ? new WheelEvent('wheel', { ...init, cancelable: true, bubbles: true })
          : new KeyboardEvent('keydown', { ...init, cancelable: true, bubbles: true });
      let reachedLater = false;
      const seen = () => (reachedLater = true);
      window.addEventListener(kind, seen, { once: true });
      window.dispatchEvent(event);
      window.removeEventListener(kind, seen);
      return { prevented: event.defaultPrevented, reachedDocument: reachedLater };
    },
    { kind, init },
  );
}

afterAll(stopAll);

describe('start page in a plain browser', () => {
  it('boots the root with the browser-preview status and fetches nothing from outside hosts', async () => {
    const session = await openAs(false);
    const errors: string[] = [];
    session.page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    await session.page.reload();
    await session.page.locator('app-root .zelkor-statusbar').waitFor();
    await session.page.waitForLoadState('networkidle');
    expect(await session.page.locator('.zelkor-statusbar').innerText()).toContain('Browser preview');
    expect(await session.page.title()).toBe('Zelkor Agent Studio');
    expect(await session.page.evaluate(() => document.documentElement.className)).toContain('app-dark');
    const outside = session.requests.filter((url) => !url.startsWith(session.baseUrl) && !url.startsWith('data:'));
    expect(outside).toEqual([]);
    // Fonts come from the page's own origin and actually load.
    expect(await session.page.evaluate(() => document.fonts.check('16px Nunito'))).toBe(true);
    expect(errors.filter((text) => /Content Security Policy|Refused/.test(text))).toEqual([]);
    await session.close();
  });

  it('preloads only faces that exist and that the stylesheet uses', async () => {
    const session = await openAs(false);
    const faces = await session.page.evaluate(async () => {
      const links = [...document.querySelectorAll<HTMLLinkElement>('link[rel="preload"][as="font"]')];
      const sheet = [...document.styleSheets].find((s) => s.href?.includes('styles'))?.href;
      const css = sheet ? await (await fetch(sheet)).text() : '';
      return Promise.all(
        links.map(async (link) => ({
          href: link.getAttribute('href') ?? '',
          status: (await fetch(link.href)).status,
          used: css.includes(link.getAttribute('href') ?? '\u0000'),
        })),
      );
    });
    expect(faces.length).toBeGreaterThan(0);
    expect(faces.filter((face) => face.status !== 200 || !face.used)).toEqual([]);
    await session.close();
  });

  it('falls back to index.html for an app path and 404s a missing asset', async () => {
    const session = await openPage('/some/deep/link');
    await session.page.locator('app-root .zelkor-statusbar').waitFor();
    const missing = await session.page.request.get(`${session.baseUrl}/no-such-chunk.js`);
    expect(missing.status()).toBe(404);
    const escape = await session.page.request.get(`${session.baseUrl}/..%2F..%2Fpackage.json`);
    expect([400, 404]).toContain(escape.status());
    await session.close();
  });
});

describe('start page input rules', () => {
  const cases: Array<{ label: string; kind: 'keydown' | 'wheel'; init: Record<string, unknown>; browser: boolean; desktop: boolean }> = [
    { label: 'Ctrl+wheel', kind: 'wheel', init: { ctrlKey: true, deltaY: 100 }, browser: true, desktop: true },
    { label: 'plain wheel', kind: 'wheel', init: { deltaY: 100 }, browser: false, desktop: false },
    { label: 'Ctrl+=', kind: 'keydown', init: { key: '=', ctrlKey: true }, browser: true, desktop: true },
    { label: 'Meta+-', kind: 'keydown', init: { key: '-', metaKey: true }, browser: true, desktop: true },
    { label: 'Ctrl+0', kind: 'keydown', init: { key: '0', ctrlKey: true }, browser: true, desktop: true },
    { label: 'F5', kind: 'keydown', init: { key: 'F5' }, browser: false, desktop: true },
    { label: 'Shift+F3', kind: 'keydown', init: { key: 'F3', shiftKey: true }, browser: false, desktop: true },
    { label: 'Ctrl+R', kind: 'keydown', init: { key: 'r', ctrlKey: true }, browser: false, desktop: true },
    { label: 'Meta+P', kind: 'keydown', init: { key: 'P', metaKey: true }, browser: false, desktop: true },
    { label: 'Ctrl+S', kind: 'keydown', init: { key: 's', ctrlKey: true }, browser: false, desktop: false },
    { label: 'Ctrl+N', kind: 'keydown', init: { key: 'n', ctrlKey: true }, browser: false, desktop: false },
    { label: 'plain r', kind: 'keydown', init: { key: 'r' }, browser: false, desktop: false },
  ];

  for (const desktop of [false, true]) {
    it(`${desktop ? 'in the desktop host' : 'in a browser'} cancels exactly the listed defaults and never stops an event`, async () => {
      const session = await openAs(desktop);
      expect(await session.page.locator('.zelkor-statusbar').innerText()).toContain(desktop ? 'Desktop' : 'Browser preview');
      const results: Record<string, boolean> = {};
      for (const c of cases) {
        const outcome = await dispatch(session, c.kind, c.init);
        expect(outcome.reachedDocument, c.label).toBe(true);
        results[c.label] = outcome.prevented;
      }
      expect(results).toEqual(Object.fromEntries(cases.map((c) => [c.label, desktop ? c.desktop : c.browser])));
      await session.close();
    });
  }

  it('keeps the system context menu only in editable fields and over selected selectable text', async () => {
    const session = await openAs(false);
    const outcome = await session.page.evaluate(() => {
      document.body.insertAdjacentHTML(
        'beforeend',
        `<div id="fixture">
           <input id="field" /><textarea id="area"></textarea>
           <div id="ce-empty" contenteditable=""><b id="ce-child">x</b></div>
           <div id="ce-false" contenteditable="false">y</div>
           <p class="selectable"><span id="sel">Selected words</span> <span id="blank">   </span></p>
           <canvas id="canvas"></canvas>
         </div>`,
      );
      const menu = (id: string) => {
        const event = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
        document.getElementById(id)!.dispatchEvent(event);
        return !event.defaultPrevented;
      };
      const select = (id: string) => {
        const range = document.createRange();
        range.selectNodeContents(document.getElementById(id)!);
        document.getSelection()!.removeAllRanges();
        document.getSelection()!.addRange(range);
      };
      const shown: Record<string, boolean> = {};
      for (const id of ['field', 'area', 'ce-empty', 'ce-child', 'ce-false', 'canvas']) shown[id] = menu(id);
      shown['selectable without a selection'] = menu('sel');
      select('sel');
      shown['selectable with a selection'] = menu('sel');
      select('blank');
      shown['selectable with only blanks selected'] = menu('blank');
      document.getElementById('fixture')!.remove();
      return shown;
    });
    expect(outcome).toEqual({
      field: true,
      area: true,
      'ce-empty': true,
      'ce-child': true,
      'ce-false': false,
      canvas: false,
      'selectable without a selection': false,
      'selectable with a selection': true,
      'selectable with only blanks selected': false,
    });
    await session.close();
  });
});

describe('first-paint tokens', () => {
  it('the inline copy in index.html holds the light and dark blocks of tokens.css unchanged', () => {
    const ui = resolve(import.meta.dirname, '../../ui');
    const squash = (text: string) => text.replace(/\s+/g, ' ').trim();
    const tokens = readFileSync(resolve(ui, 'styles/tokens.css'), 'utf8');
    const page = squash(readFileSync(resolve(ui, 'index.html'), 'utf8'));
    const light = /^:root \{[^}]*\}/m.exec(tokens)?.[0];
    const dark = /^:root\.app-dark \{[^}]*\}/m.exec(tokens)?.[0];
    expect(light?.match(/--zelkor-/g)).toHaveLength(68);
    expect(dark?.match(/--zelkor-/g)).toHaveLength(68);
    expect(page).toContain(squash(light!));
    expect(page).toContain(squash(dark!));
  });
});
