import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, type Profile } from './harness';

const REFUSED = (cmd: string) => ({ ok: false, error: `Command ${cmd} not allowed by ACL` });
const MALFORMED = { ok: false, error: 'The host received a malformed command.' };
const TOO_DEEP = (cmd: string) => `Invalid argument args of command ${cmd}: nested deeper than 128 levels.`;
// Frames of the app's own origin that the page can make: with inline content, explicitly blank, and without a source.
const FRAME_KINDS = ['srcdoc', 'about:blank', 'no source'] as const;
type FrameKind = (typeof FRAME_KINDS)[number];
// Page script that adds a frame of the given kind to the page and names it `frame`.
const ADD_FRAME = `const frame = document.createElement('iframe');
  if (arguments[0] === 'srcdoc') frame.srcdoc = '<!doctype html><p>inner</p>';
  if (arguments[0] === 'about:blank') frame.src = 'about:blank';
  document.body.appendChild(frame);`;

describe('the bridge between the page and the host', () => {
  let app: AppSession;
  let profile: Profile;

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile);
  });
  afterAll(async () => {
    await app?.close();
  });

  /**
   * Adds an iframe of the app's own origin to the page and posts `message` to the host's message handler as
   * that frame sees it: as JSON text, the way the bridge sends it, or `as it is`; gives the host's parsed answer,
   * or {thrown} when the post itself failed.
   */
  async function postFromFrame(kind: FrameKind, message: unknown, post: 'as JSON text' | 'as it is' = 'as JSON text'): Promise<unknown> {
    return app.executeAsync(
      `${ADD_FRAME}
       const [, message, post, done] = arguments;
       const inner = frame.contentWindow;
       const handler = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.zelkor;
       if (!handler) {
         frame.remove();
         done({ thrown: 'no handler in the frame' });
       } else {
         handler.postMessage(post === 'as JSON text' ? JSON.stringify(message) : message).then((text) => done(JSON.parse(text)), (error) => done({ thrown: String(error) }))
           .finally(() => frame.remove());
       }`,
      kind,
      message,
      post,
    );
  }

  it('gives a frame inside the page no bridge of its own', async () => {
    for (const kind of FRAME_KINDS) {
      const seen = await app.execute<{ bridge: string; origin: string }>(
        `${ADD_FRAME}
         const seen = { bridge: typeof frame.contentWindow.__ZELKOR_IPC__, origin: frame.contentWindow.origin };
         frame.remove();
         return seen;`,
        kind,
      );
      expect(seen, kind).toEqual({ bridge: 'undefined', origin: 'zelkor://localhost' });
    }
  });

  it('refuses commands that a same-origin frame posts to the host directly', async () => {
    for (const kind of FRAME_KINDS) {
      expect(await postFromFrame(kind, { cmd: 'os_version', args: {} }), kind).toEqual(REFUSED('os_version'));
      expect(await postFromFrame(kind, { cmd: 'read_workflow_file', args: { path: '/etc/hostname' } })).toEqual(
        REFUSED('read_workflow_file'),
      );
      // A guessed token is no better than none.
      expect(await postFromFrame(kind, { cmd: 'plugin:app|version', args: {}, token: '0'.repeat(32) })).toEqual(
        REFUSED('plugin:app|version'),
      );
      expect(await postFromFrame(kind, { cmd: 'os_version', args: {} }, 'as it is'), kind).toEqual(MALFORMED);
    }
    // The page's own bridge still works.
    const version = await app.invoke('os_version');
    expect(version.ok).toBe(true);
  });

  it('names the argument whose text holds a lone surrogate', async () => {
    const path = join(profile.home, 'lone\ud800.zelkor.json');
    expect(await app.invoke('write_workflow_file', { path, content: '{}' })).toEqual({
      ok: false,
      error:
        'Invalid argument path of command write_workflow_file: the text holds a lone UTF-16 surrogate ' +
        '(\\uD800 to \\uDFFF), which is not valid Unicode.',
    });
    expect(existsSync(join(profile.home, 'lone\ufffd.zelkor.json'))).toBe(false);
    expect(await app.invoke('write_workflow_file', { path: join(profile.home, 'w.zelkor.json'), content: 'a\udc00' })).toEqual({
      ok: false,
      error:
        'Invalid argument content of command write_workflow_file: the text holds a lone UTF-16 surrogate ' +
        '(\\uD800 to \\uDFFF), which is not valid Unicode.',
    });
  });

  it('refuses arguments that nest too deep or are not JSON, and the page carries on', async () => {
    await app.execute(`window.__bridgeMarker = 'before';`);
    // Each builder runs in the page; `nest(n)` is an argument object n levels deep, itself included.
    const cases = [
      { label: '128 levels', args: 'nest(128)', expected: { ok: true } },
      { label: '129 levels', args: 'nest(129)', expected: { ok: false, error: TOO_DEEP('os_version') } },
      { label: '30,000 levels', args: 'nest(30000)', expected: { ok: false, error: TOO_DEEP('os_version') } },
      {
        label: 'a cycle',
        args: '(() => { const cycle = { name: "c" }; cycle.self = cycle; return cycle; })()',
        expected: { ok: false, error: 'Invalid argument args of command os_version: it cannot be sent as JSON.' },
      },
    ];
    for (const c of cases) {
      const outcome = await app.executeAsync<{ ok: boolean }>(
        `const done = arguments[arguments.length - 1];
         const nest = (levels) => {
           let value = [];
           for (let i = 2; i < levels; i++) value = [value];
           return { value };
         };
         window.__ZELKOR_IPC__.invoke('os_version', ${c.args})
           .then(() => done({ ok: true }), (error) => done({ ok: false, error }));`,
      );
      expect(outcome, c.label).toEqual(c.expected);
    }
    expect(await app.execute(`return window.__bridgeMarker;`), 'the page did not reload').toBe('before');
    expect((await app.invoke('os_version')).ok).toBe(true);
  });

  it('refuses deeply nested arguments that reach the host past the bridge', async () => {
    // The text of a message whose arguments are `levels` deep, written here: no walk of a value that deep runs.
    const deep = (levels: number) => `{"cmd":"os_version","args":{"value":${'['.repeat(levels - 1)}${']'.repeat(levels - 1)}}}`;
    const cases = [
      { levels: 128, expected: REFUSED('os_version') },
      { levels: 129, expected: { ok: false, error: TOO_DEEP('os_version') } },
      { levels: 30_000, expected: { ok: false, error: TOO_DEEP('os_version') } },
    ];
    for (const c of cases) {
      expect(await postFromFrame('srcdoc', deep(c.levels), 'as it is'), `${c.levels} levels`).toEqual(c.expected);
    }
    expect((await app.invoke('os_version')).ok).toBe(true);
  });

  it("hands a batch of host events to each name's listeners in order, whatever one listener does", async () => {
    const outcome = await app.executeAsync<{ seen: string[]; errors: number }>(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__ZELKOR_IPC__;
       const seen = [];
       let errors = 0;
       const consoleError = console.error;
       console.error = () => errors++;
       (async () => {
         const stops = [
           await ipc.listen('test-a', (e) => seen.push('first ' + e.event + ' ' + JSON.stringify(e.payload))),
           await ipc.listen('test-a', () => { throw new Error('a listener fails'); }),
         ];
         // Removes itself and adds another during its first event: the change counts from the next event on.
         const once = await ipc.listen('test-b', (e) => {
           seen.push('once ' + e.payload);
           once();
           ipc.listen('test-b', (later) => seen.push('later ' + later.payload)).then((stop) => stops.push(stop));
         });
         stops.push(await ipc.listen('test-a', (e) => seen.push('second ' + e.payload)));
         window.__ZELKOR_IPC_EMIT__(['test-a', [1, 2], 'test-b', ['b1', 'b2'], 'test-unheard', [0], 'test-a', [{ n: 3 }]]);
         await Promise.resolve();
         for (const stop of stops) stop();
         window.__ZELKOR_IPC_EMIT__(['test-a', [4], 'test-b', ['b3']]);
         console.error = consoleError;
         done({ seen, errors });
       })();`,
    );
    expect(outcome).toEqual({
      seen: [
        'first test-a 1',
        'second 1',
        'first test-a 2',
        'second 2',
        'once b1',
        'later b2',
        'first test-a {"n":3}',
        'second [object Object]',
      ],
      errors: 3,
    });
  });
});
