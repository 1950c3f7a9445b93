import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ToastService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { CONNECTION_RULE_TEXTS } from '../../workflow';
import { CanvasStateService } from '../canvas-state.service';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { HistoryService, historyClock } from '../history.service';
import { NodeDragService } from '../node-drag.service';
import { SelectionService } from '../selection.service';
import { graphOf, node, port, wire } from '../testing/fixtures';
import { MemoryCanvasDocumentStore } from '../testing/memory-document-store';
import { GraphCanvas } from './graph-canvas.component';

// The canvas sits at the page's top-left in this document and the view is restored unscaled at the origin,
// so a client point is the same world point.
let store: MemoryCanvasDocumentStore;
let fixture: ComponentFixture<GraphCanvas>;
let clock = 0;

async function mount(graph = graphOf([]), beforeCreate: () => void = () => undefined): Promise<GraphCanvas> {
  store = new MemoryCanvasDocumentStore(graph);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: CANVAS_DOCUMENT_STORE, useValue: store },
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
    ],
  });
  TestBed.inject(CanvasStateService).saveCanvasTransform(store.activeDocId()!, { sc: 1, ox: 0, oy: 0 });
  TestBed.inject(HistoryService);
  beforeCreate();
  fixture = TestBed.createComponent(GraphCanvas);
  fixture.detectChanges();
  await fixture.whenStable();
  await Promise.resolve();
  TestBed.tick();
  return fixture.componentInstance;
}

const surface = () => fixture.nativeElement.querySelector('canvas') as HTMLCanvasElement;

function pointer(type: 'pointerdown' | 'pointermove' | 'pointerup', x: number, y: number, init: MouseEventInit = {}): void {
  const event = new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true, ...init });
  (type === 'pointerdown' ? surface() : window).dispatchEvent(event);
  TestBed.tick();
}

function drag(from: [number, number], to: [number, number], init: MouseEventInit = {}): void {
  pointer('pointerdown', from[0], from[1], init);
  pointer('pointermove', (from[0] + to[0]) / 2, (from[1] + to[1]) / 2, init);
  pointer('pointermove', to[0], to[1], init);
  pointer('pointerup', to[0], to[1], init);
}

// The clock is module state shared with later test files in the same worker: put the real one back.
const realClock = historyClock.now;
beforeEach(() => {
  clock = 10_000;
  historyClock.now = () => clock;
});
afterEach(() => {
  historyClock.now = realClock;
  fixture?.destroy();
  TestBed.resetTestingModule();
});

// Agents are 220 wide; Task (in) at y + 50 on the left, Result (out) at y + 74 on the right.
const a = node('agent-blank', 0, 0, 'A');
const b = node('agent-writer', 400, 0, 'B');
const c = node('agent-reviewer', 400, 200, 'C');
const tool = node('tool-http', 0, 300, 'HTTP');

describe('wiring on the canvas', () => {
  it('a wire from an output to an input adds one connection; released over empty space nothing and no message', async () => {
    await mount(graphOf([a, b]));
    const toasts = TestBed.inject(ToastService);
    drag([220, 74], [300, 500]);
    expect(store.graph().connections).toEqual([]);
    drag([220, 74], [402, 52]);
    expect(store.graph().connections.map((x) => [x.outputId, x.inputId])).toEqual([[port(a, 'Result'), port(b, 'Task')]]);
    expect(toasts.entries()).toEqual([]);
  });

  it.each([
    ['the same node', [0, 50], CONNECTION_RULE_TEXTS.selfConnection],
    ['a tools port', [0, 350], CONNECTION_RULE_TEXTS.toolsOnly],
  ] as const)('a result released onto %s is refused with the warning toast', async (_name, target, text) => {
    await mount(graphOf([a, tool]));
    drag([220, 74], [target[0], target[1]]);
    expect(store.graph().connections).toEqual([]);
    expect(
      TestBed.inject(ToastService)
        .entries()
        .map((t) => [t.severity, t.summary, t.detail]),
    ).toEqual([['warning', 'Connection rejected', text]]);
  });

  it('dragging a wire end from one Task port to another moves the hand-off in one undo step', async () => {
    const handoff = wire(a, 'Result', b, 'Task');
    await mount(graphOf([a, b, c], [handoff]));
    const history = TestBed.inject(HistoryService);
    drag([400, 50], [400, 250]);
    TestBed.tick();
    expect(store.graph().connections.map((x) => [x.outputId, x.inputId])).toEqual([[port(a, 'Result'), port(c, 'Task')]]);
    expect(store.writes).toBe(1);
    history.undo();
    expect(store.graph().connections).toEqual([handoff]);
  });

  it('a wire end dropped on a refused port keeps the hand-off where it was', async () => {
    const handoff = wire(a, 'Result', b, 'Task');
    await mount(graphOf([a, b, tool], [handoff]));
    drag([400, 50], [0, 350]);
    expect(store.graph().connections).toEqual([handoff]);
    expect(store.writes).toBe(0);
    expect(TestBed.inject(ToastService).entries()[0]!.detail).toBe(CONNECTION_RULE_TEXTS.toolsOnly);
  });
});

describe('selection, dragging and panning', () => {
  it('a 3 px background press clears the selection; a 5 px one only pans', async () => {
    await mount(graphOf([a]));
    const selection = TestBed.inject(SelectionService);
    selection.selectNode(a.id);
    drag([600, 600], [605, 600]);
    expect(selection.selectedNodeIds()).toEqual(new Set([a.id]));
    expect(fixture.componentInstance.engine.viewport).toEqual({ sc: 1, ox: 5, oy: 0 });
    drag([600, 600], [603, 600]);
    expect(selection.selectedNodeIds()).toEqual(new Set());
  });

  it('Shift-click adds a node; a press on a selected node keeps the group, which moves snapped in one edit', async () => {
    await mount(graphOf([a, b, c]));
    const selection = TestBed.inject(SelectionService);
    pointer('pointerdown', 100, 10);
    pointer('pointerup', 100, 10);
    pointer('pointerdown', 500, 10, { shiftKey: true });
    pointer('pointerup', 500, 10, { shiftKey: true });
    pointer('pointerdown', 500, 210, { shiftKey: true });
    pointer('pointerup', 500, 210, { shiftKey: true });
    expect(selection.selectedNodeIds()).toEqual(new Set([a.id, b.id, c.id]));
    const before = store.writes;
    drag([100, 10], [137, 21]);
    expect(selection.selectedNodeIds()).toEqual(new Set([a.id, b.id, c.id]));
    expect(store.writes - before).toBe(1);
    expect(store.graph().nodes.map((n) => n.position)).toEqual([
      { x: 48, y: 0 },
      { x: 432, y: 0 },
      { x: 432, y: 216 },
    ]);
  });

  it('a wire press selects that connection alone', async () => {
    const handoff = wire(a, 'Result', b, 'Task');
    await mount(graphOf([a, b], [handoff]));
    const selection = TestBed.inject(SelectionService);
    selection.selectNode(a.id);
    pointer('pointerdown', 310, 62);
    pointer('pointerup', 310, 62);
    expect(selection.selectedConnectionIds()).toEqual(new Set([handoff.id]));
    expect(selection.selectedNodeIds()).toEqual(new Set());
  });
});

describe('keys and palette requests', () => {
  it('Delete removes selected connections first, then nodes; never while typing in a field', async () => {
    const handoff = wire(a, 'Result', b, 'Task');
    await mount(graphOf([a, b], [handoff]));
    const selection = TestBed.inject(SelectionService);
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    selection.selectNode(a.id);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    expect(store.graph().nodes).toHaveLength(2);
    input.remove();

    selection.selectConnection(handoff.id);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }));
    expect(store.graph().connections).toEqual([]);
    expect(store.graph().nodes).toHaveLength(2);
    selection.selectNode(b.id);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    expect(store.graph().nodes.map((n) => n.id)).toEqual([a.id]);
    expect(selection.selectedNodeIds()).toEqual(new Set());
  });

  it('clicking the same palette item six times puts the sixth node where the first went, each selected', async () => {
    await mount();
    const drag = TestBed.inject(NodeDragService);
    const selection = TestBed.inject(SelectionService);
    for (let i = 0; i < 6; i++) {
      drag.requestAdd('agent-blank');
      TestBed.tick();
      expect(selection.selectedNodeId()).toBe(store.graph().nodes.at(-1)!.id);
    }
    const positions = store.graph().nodes.map((n) => n.position);
    expect(positions).toHaveLength(6);
    expect(new Set(positions.slice(0, 5).map((p) => `${p.x},${p.y}`)).size).toBe(5);
    expect(positions[5]).toEqual(positions[0]);
  });

  it('a request made before the canvas existed is not replayed; the next one is placed', async () => {
    await mount(graphOf([]), () => TestBed.inject(NodeDragService).requestAdd('agent-blank'));
    expect(store.graph().nodes).toHaveLength(0);
    TestBed.inject(NodeDragService).requestAdd('trigger-manual');
    TestBed.tick();
    expect(store.graph().nodes.map((n) => n.kind)).toEqual(['manual-trigger']);
  });
});
