import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, type Profile } from './harness';

const REFUSED = (cmd: string) => ({ ok: false, error: `Command ${cmd} not allowed by ACL` });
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
   * that frame sees it; gives the host's parsed answer, or {thrown} when the post itself failed.
   */
  async function postFromFrame(kind: FrameKind, message: unknown): Promise<unknown> {
    return app.executeAsync(
      `${ADD_FRAME}
       const [, message, done] = arguments;
       const inner = frame.contentWindow;
       const handler = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.zelkor;
       if (!handler) {
         frame.remove();
         done({ thrown: 'no handler in the frame' });
       } else {
         handler.postMessage(message).then((text) => done(JSON.parse(text)), (error) => done({ thrown: String(error) }))
           .finally(() => frame.remove());
       }`,
      kind,
      message,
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
});
