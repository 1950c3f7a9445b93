import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AssistantModelStandIn } from '../../ui/app/assistant/testing/assistant-model-stand-in';
import { AppSession, ROOT, newProfile, useLocalModel } from './harness';

// Assistant turns of the real app: every model round goes through the host's proxy (llm_proxy_stream) to a
// loopback stand-in of the local model daemon, which answers with the recorded turns, keeps each request body
// and can hold an answer half sent.

interface Graph {
  nodes: { id: string; name: string; position: { x: number; y: number } }[];
  connections: { id: string }[];
}
interface Outcome {
  status: string;
  summary: string | null;
  error: string | null;
}

const CTRL = '\uE009';
const standIn = new AssistantModelStandIn();

/** The theme colour the canvas outlines nodes being worked on with, as the page resolves it. */
const EDITING_COLOR = `
  const probe = document.createElement('span');
  probe.style.color = 'var(--p-primary-color, #a78bfa)';
  document.querySelector('app-graph-canvas').appendChild(probe);
  const rgb = getComputedStyle(probe).color.match(/\\d+/g).slice(0, 3).map(Number);
  probe.remove();
  return rgb;`;

/** RGBA pixels of a PNG screenshot (8-bit, not interlaced, as the driver sends them). */
function decodePng(file: Buffer): { width: number; height: number; rgba: Uint8Array } {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 4;
  const idat: Buffer[] = [];
  while (offset < file.length) {
    const length = file.readUInt32BE(offset);
    const type = file.toString('ascii', offset + 4, offset + 8);
    const data = file.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = data[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') idat.push(data);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = new Uint8Array(width * height * 4);
  const prev = new Uint8Array(stride);
  const line = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!;
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x]!;
      const left = x >= channels ? line[x - channels]! : 0;
      const up = prev[x]!;
      const upLeft = x >= channels ? prev[x - channels]! : 0;
      const p = left + up - upLeft;
      const paeth =
        Math.abs(p - left) <= Math.abs(p - up) && Math.abs(p - left) <= Math.abs(p - upLeft)
          ? left
          : Math.abs(p - up) <= Math.abs(p - upLeft)
            ? up
            : upLeft;
      const predicted = [0, left, up, (left + up) >> 1, paeth][filter]!;
      line[x] = (v + predicted) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      out.set(
        [line[x * channels]!, line[x * channels + 1]!, line[x * channels + 2]!, channels === 4 ? line[x * channels + 3]! : 255],
        (y * width + x) * 4,
      );
    }
    prev.set(line);
  }
  return { width, height, rgba: out };
}

/** Screen pixels of that colour inside the given rectangle of the window. */
function pixelsOf(
  shot: ReturnType<typeof decodePng>,
  rgb: number[],
  box: { left: number; top: number; right: number; bottom: number },
): number {
  let n = 0;
  for (let y = box.top; y < Math.min(box.bottom, shot.height); y++) {
    for (let x = box.left; x < Math.min(box.right, shot.width); x++) {
      const i = (y * shot.width + x) * 4;
      if (rgb.every((c, k) => Math.abs(shot.rgba[i + k]! - c) < 16)) n++;
    }
  }
  return n;
}

describe('assistant turns in the desktop app', () => {
  let app: AppSession;

  const graph = () => app.execute<Graph>('return window.__zelkorTest.assistant.graph()');
  const names = async () => (await graph()).nodes.map((n) => n.name);
  /** Starts a palette turn in the page; `outcome()` waits for its end. */
  const start = (text: string, mode: 'agent' | 'plan') =>
    app.execute(
      `window.__turn = null;
       window.__zelkorTest.assistant.run(arguments[0], arguments[1]).then((o) => (window.__turn = o), (e) => (window.__turn = { status: 'threw', error: String(e) }));`,
      text,
      mode,
    );
  const outcome = async (): Promise<Outcome> => {
    await app.waitFor(() => app.execute<boolean>('return window.__turn !== null'), 20_000);
    return app.execute<Outcome>('return window.__turn');
  };
  const confirmCard = () =>
    app.execute<{ title: string; message: string; confirm: string; cancel: string; danger: boolean } | null>(
      `const card = document.querySelector('.zelkor-confirm__card');
       return card && { title: card.querySelector('.zelkor-confirm__title').textContent.trim(),
         message: card.querySelector('.zelkor-confirm__message').textContent.trim(),
         confirm: card.querySelector('.zelkor-confirm__btn--filled').textContent.trim(),
         cancel: card.querySelector('.zelkor-confirm__btn--text').textContent.trim(),
         danger: !!card.querySelector('.zelkor-confirm__btn--danger') };`,
    );
  const waitForCard = async () => {
    await app.waitFor(async () => (await confirmCard()) !== null);
    return (await confirmCard())!;
  };
  /** Editing-coloured pixels of the canvas between the side panels, after fitting the view (Ctrl+Shift+F). */
  const markedPixels = async (shot: string) => {
    await app.keys([CTRL, '\uE008', 'F']);
    await new Promise((r) => setTimeout(r, 400));
    const rgb = await app.execute<number[]>(EDITING_COLOR);
    const box = await app.execute<{ left: number; top: number; right: number; bottom: number }>(
      `const l = document.querySelector('.left-sidebar').getBoundingClientRect();
       const r = document.querySelector('.right-sidebar').getBoundingClientRect();
       return { left: Math.ceil(l.right) + 4, top: 90, right: Math.floor(r.left) - 4, bottom: 600 };`,
    );
    return pixelsOf(decodePng(readFileSync(await app.screenshot(shot))), rgb, box);
  };
  const reviewBar = () =>
    app.execute<string | null>(`return document.querySelector('app-ai-review-bar [role="status"]')?.textContent ?? null`);
  /** The tool results the model was sent in the last request. */
  const lastToolResults = () => {
    const body = JSON.parse(standIn.served.at(-1)!.body) as { messages: { role: string; content: string }[] };
    return body.messages.filter((m) => m.role === 'tool').map((m) => JSON.parse(m.content) as { ok: boolean; message?: string });
  };

  beforeAll(async () => {
    await standIn.start();
    app = await AppSession.start(newProfile());
    // The local daemon's address setting points at the stand-in; the default model is the daemon's.
    await useLocalModel(app, standIn.origin);
  });
  afterAll(async () => {
    await app?.close();
    await standIn.stop();
  });
  beforeEach(() => standIn.reset());
  // A failed check must not leave a turn running into the next test.
  afterEach(async () => {
    standIn.release();
    await app.execute('window.__zelkorTest.assistant.cancel()');
    await app.waitFor(() => app.execute<boolean>('return window.__turn !== null'), 20_000).catch(() => undefined);
  });

  it('builds on an empty canvas with live marks; Revert empties it and Ctrl+Z brings the nodes back', async () => {
    standIn.play(['agent-1-add-nodes.sse', 'agent-2-connect.sse', 'agent-3-summary.sse'], ROOT);
    standIn.holdAnswer(1);
    await start('Build a research flow with a reviewer', 'agent');
    await standIn.whenHeld();
    await app.waitFor(async () => (await graph()).nodes.length === 3);
    // The canvas paints on its own frame clock: look again until the outlines show (bounded by waitFor).
    let marked = 0;
    await app.waitFor(async () => (marked = await markedPixels('desktop-assistant-marked')) > 300, 8_000).catch(() => undefined);
    expect(marked).toBeGreaterThan(300);

    standIn.release();
    expect(await outcome()).toEqual({
      status: 'done',
      summary: 'Built a research flow: Start hands off to the Researcher, whose findings the Reviewer checks.',
      error: null,
    });
    const built = await graph();
    expect(built.nodes.map((n) => n.name)).toEqual(['Start', 'Researcher', 'Reviewer']);
    expect(built.connections).toHaveLength(2);
    expect(new Set(built.nodes.map((n) => n.position.x)).size).toBe(3);
    expect(standIn.served.every((s) => s.url === '/v1/chat/completions')).toBe(true);
    await new Promise((r) => setTimeout(r, 600));
    expect(await markedPixels('desktop-assistant-done')).toBeLessThan(marked / 10);
    expect(await reviewBar()).toContain(' AI edited the canvas (6 changes)');

    await app.click('.zelkor-ai-review__revert');
    await app.waitFor(async () => (await graph()).nodes.length === 0);
    expect(await reviewBar()).toBeNull();
    await app.keys([CTRL, 'z']);
    await app.waitFor(async () => (await graph()).nodes.length === 3);
  });

  it('asks before removing the Reviewer; declined changes nothing, confirmed removes it and Keep hides the bar', async () => {
    expect(await names()).toContain('Reviewer');
    standIn.play(['agent-remove.sse', 'agent-remove-summary.sse'], ROOT);
    await start('Remove the Reviewer', 'agent');
    const card = await waitForCard();
    expect(card).toEqual({
      title: 'Remove a node',
      message: 'Remove "Reviewer" and its connections from the canvas?',
      confirm: 'Remove a node',
      cancel: 'Cancel',
      danger: true,
    });
    await app.click('.zelkor-confirm__btn--text');
    expect((await outcome()).status).toBe('done');
    expect(lastToolResults()).toEqual([{ ok: false, message: 'The user declined "Remove a node", so nothing changed.' }]);
    expect(await names()).toContain('Reviewer');
    expect(await reviewBar()).toBeNull();

    standIn.play(['agent-remove.sse', 'agent-remove-summary.sse'], ROOT);
    await start('Remove the Reviewer', 'agent');
    await waitForCard();
    await app.click('.zelkor-confirm__btn--filled');
    expect((await outcome()).status).toBe('done');
    expect(await names()).toEqual(['Start', 'Researcher']);
    expect(await reviewBar()).toContain('(1 change)');
    await app.click('.zelkor-ai-review__keep');
    await app.waitFor(async () => (await reviewBar()) === null);
    expect(await names()).toEqual(['Start', 'Researcher']);
  });

  it('applies a plan with a remove after one confirmation; Cancel leaves the canvas as it was', async () => {
    // The Reviewer comes back with undo, for the plan to remove it.
    await app.keys([CTRL, 'z']);
    await app.waitFor(async () => (await names()).includes('Reviewer'));
    const before = await graph();

    standIn.play(['plan.sse'], ROOT);
    await start('Swap the reviewer for a writer', 'plan');
    const card = await waitForCard();
    expect(card.title).toBe('Remove a node');
    expect(card.message.split('\n').at(-1)).toBe('- Remove a node');
    expect([card.confirm, card.cancel, card.danger]).toEqual(['Apply plan', 'Cancel', true]);
    await app.click('.zelkor-confirm__btn--text');
    expect(await outcome()).toMatchObject({ status: 'done', summary: 'Cancelled.' });
    expect(await graph()).toEqual(before);

    standIn.play(['plan.sse'], ROOT);
    await start('Swap the reviewer for a writer', 'plan');
    await waitForCard();
    await app.click('.zelkor-confirm__btn--filled');
    expect(await outcome()).toMatchObject({ status: 'done', summary: 'Replace the Reviewer with a Writer after the Researcher.' });
    expect(await confirmCard()).toBeNull();
    expect(await names()).toEqual(['Start', 'Researcher', 'Writer']);
  });

  it('Stop while a round is held closes the connection at once and ends idle', async () => {
    standIn.play(['agent-1-add-nodes.sse'], ROOT);
    standIn.holdAnswer(0);
    const count = (await graph()).nodes.length;
    await start('Build something else', 'agent');
    await standIn.whenHeld();
    const stoppedAt = Date.now();
    await app.execute('window.__zelkorTest.assistant.cancel()');
    await app.waitFor(async () => standIn.served.at(-1)?.closedEarly === true, 3_000);
    expect(Date.now() - stoppedAt).toBeLessThan(3_000);
    expect((await outcome()).status).toBe('idle');
    expect((await graph()).nodes).toHaveLength(count);
  });

  it('changes a setting after asking: declined keeps it, confirmed stores 2', async () => {
    const stored = () => app.execute<string | null>(`return localStorage.getItem('zelkor.layout.zoomSensitivity')`);
    const before = await stored();
    for (const answer of ['.zelkor-confirm__btn--text', '.zelkor-confirm__btn--filled']) {
      standIn.play(['agent-setting-zoom.sse', 'agent-setting-summary.sse'], ROOT);
      await start('Set the zoom sensitivity to 2', 'agent');
      expect(await waitForCard()).toEqual({
        title: 'Change an application setting',
        message: 'Change the "Zoom sensitivity" setting to 2?',
        confirm: 'Change an application setting',
        cancel: 'Cancel',
        danger: false,
      });
      await app.click(answer);
      expect((await outcome()).status).toBe('done');
      if (answer.endsWith('--text')) expect(await stored()).toBe(before);
    }
    expect(lastToolResults()).toEqual([{ ok: true, data: { settingId: 'zoom-sensitivity', value: 2 }, revertable: false }]);
    await app.waitFor(async () => (await stored()) === '2');
  });
});
