import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';

interface GraphNode {
  id: string;
  kind: string;
  name: string;
  position: { x: number; y: number };
  ports: { id: string; name: string }[];
}
interface Graph {
  nodes: GraphNode[];
  connections: { outputId: string; inputId: string; kind: string }[];
}

// Page-side helpers: pointer input goes to the canvas element as the web view would deliver it, menu items are
// pressed by their visible label.
const HELPERS = `
window.__canvasTest = {
  canvas: () => document.querySelector('app-graph-canvas canvas[aria-label="Workflow canvas"]'),
  pointer(type, x, y, shiftKey) {
    const target = type === 'pointerdown' ? this.canvas() : document.elementFromPoint(x, y) || this.canvas();
    target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1,
      pointerId: 1, isPrimary: true, bubbles: true, cancelable: true, shiftKey: !!shiftKey }));
  },
  drag(from, to) {
    this.pointer('pointerdown', from[0], from[1]);
    for (let i = 1; i <= 8; i++) this.pointer('pointermove', from[0] + (to[0] - from[0]) * i / 8, from[1] + (to[1] - from[1]) * i / 8);
    this.pointer('pointerup', to[0], to[1]);
  },
  contextMenu(x, y) {
    this.canvas().dispatchEvent(new MouseEvent('contextmenu', { clientX: x, clientY: y, button: 2, bubbles: true, cancelable: true }));
  },
  press(scope, label) {
    const items = [...document.querySelectorAll(scope + ' [role="menuitem"]')];
    const item = items.find((el) => el.textContent.trim() === label);
    if (!item) throw new Error('no menu item ' + label + ' among ' + items.map((el) => el.textContent.trim()).join(', '));
    item.click();
  },
};`;

const NODE_W = 220;
const resultOf = (p: { x: number; y: number }) => [p.x + NODE_W, p.y + 74];
const taskOf = (p: { x: number; y: number }) => [p.x, p.y + 50];

describe('the graph canvas in the desktop app', () => {
  let app: AppSession;
  let profile: Profile;

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile);
    await app.waitFor(
      async () => app.execute<boolean>('return !!document.querySelector(\'app-graph-canvas canvas[aria-label="Workflow canvas"]\')'),
      15_000,
    );
    await app.execute(HELPERS);
    await new Promise((r) => setTimeout(r, 300));
  });
  afterAll(async () => {
    await app?.close();
  });

  async function addFromMenu(x: number, y: number, category: string, label: string): Promise<void> {
    await app.execute('window.__canvasTest.contextMenu(arguments[0], arguments[1])', x, y);
    await app.waitFor(async () => app.execute<boolean>('return !!document.querySelector(".zelkor-canvas-menu--root")'));
    for (const item of ['Add', category, label]) {
      await app.execute('window.__canvasTest.press(".zelkor-canvas-menu--root", arguments[0])', item);
    }
    await app.waitFor(async () => app.execute<boolean>('return !document.querySelector(".zelkor-canvas-menu--root")'));
  }

  let exports = 0;
  /** File, Export through the native save dialog: the graph as written to disk. */
  async function exported(): Promise<Graph> {
    exports += 1;
    const target = join(profile.home, `canvas-${exports}.zelkor.json`);
    queueDialogAnswer(profile, target, exports);
    await app.execute('window.__canvasTest.press("app-toolbar", "File")');
    await app.waitFor(async () =>
      app.execute<boolean>(
        'return [...document.querySelectorAll("app-toolbar [role=menuitem]")].some((el) => el.textContent.trim() === "Export")',
      ),
    );
    await app.execute('window.__canvasTest.press("app-toolbar", "Export")');
    let text = '';
    await app.waitFor(async () => {
      try {
        text = readFileSync(target, 'utf8');
        return text.length > 0;
      } catch {
        return false;
      }
    });
    await app.keys(['\uE00C']);
    return (JSON.parse(text) as { graph: Graph }).graph;
  }

  it('adds nodes from the context menu, draws a wire and refuses a result onto a tools port', async () => {
    const width = await app.execute<number>('return window.innerWidth');
    expect(width).toBeGreaterThan(900);
    // The view starts unscaled at the origin, so world points are client points.
    const A = { x: 360, y: 144 };
    const W = { x: 648, y: 144 };
    const H = { x: 360, y: 384 };
    await addFromMenu(A.x, A.y, 'Agents', 'Agent');
    await addFromMenu(W.x, W.y, 'Agents', 'Writer');
    await addFromMenu(H.x, H.y, 'Tools', 'HTTP Request');

    // The first wire is drawn with the real mouse, through the web view's own input handling.
    await app.drag(resultOf(A), taskOf(W));
    await app.execute('window.__canvasTest.drag(arguments[0], arguments[1])', resultOf(A), taskOf(H));
    await app.waitFor(async () =>
      app.execute<boolean>(
        'return document.querySelector("app-toast").innerText.includes("Tools ports only connect to other tools ports.")',
      ),
    );
    expect(await app.execute<string>('return document.querySelector("app-toast").innerText')).toContain('Connection rejected');

    const graph = await exported();
    expect(graph.nodes.map((n) => [n.kind, n.position])).toEqual([
      ['agent', A],
      ['agent', W],
      ['http-tool', H],
    ]);
    const [agent, writer] = graph.nodes;
    expect(graph.connections.map((c) => [c.outputId, c.inputId, c.kind])).toEqual([
      [agent!.ports.find((p) => p.name === 'Result')!.id + '-out', writer!.ports.find((p) => p.name === 'Task')!.id + '-in', 'handoff'],
    ]);
    // Select the agent so the screenshot shows a selected node next to the wire.
    await app.execute(
      'window.__canvasTest.pointer("pointerdown", arguments[0], arguments[1]); window.__canvasTest.pointer("pointerup", arguments[0], arguments[1]);',
      A.x + 100,
      A.y + 15,
    );
    await new Promise((r) => setTimeout(r, 300));
    await app.screenshot('desktop-canvas');
  });

  it('the palette filters to Schedule for "cron" and a click adds it', async () => {
    await app.execute('document.querySelector(\'[data-tab-id="agents"]\')?.click()');
    await app.execute(`const input = document.querySelector('app-agents-palette input[aria-label="Search nodes"]');
      input.value = 'cron'; input.dispatchEvent(new Event('input', { bubbles: true }));`);
    await app.waitFor(async () =>
      app.execute<boolean>(
        'return [...document.querySelectorAll("app-agents-palette .zelkor-palette__item")].map((el) => el.innerText.trim()).join() === "Schedule"',
      ),
    );
    await app.execute('document.querySelector("app-agents-palette .zelkor-palette__item").click()');
    const graph = await exported();
    expect(graph.nodes.map((n) => n.kind)).toEqual(['agent', 'agent', 'http-tool', 'schedule-trigger']);
  });
});
