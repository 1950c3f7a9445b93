import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ConfirmDialogService, ToastService } from '../frame';
import { SettingsService } from '../settings';
import { LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { graphProblems } from '../workflow';
import { CanvasStateService } from './canvas-state.service';
import { ClipboardService } from './clipboard.service';
import { CANVAS_DOCUMENT_STORE } from './document-store';
import { ExtractService } from './extract.service';
import { historyClock, HistoryService } from './history.service';
import { SelectionService } from './selection.service';
import { MemoryCanvasDocumentStore } from './testing/memory-document-store';
import { graphOf, node, wire } from './testing/fixtures';

let clock = 0;
let store: MemoryCanvasDocumentStore;
let storage: MemoryStorage;

function setup(graph = graphOf([])) {
  store = new MemoryCanvasDocumentStore(graph);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: CANVAS_DOCUMENT_STORE, useValue: store },
      { provide: LOCAL_STORAGE, useValue: storage },
    ],
  });
  const history = TestBed.inject(HistoryService);
  TestBed.tick();
  return {
    history,
    selection: TestBed.inject(SelectionService),
    clipboard: TestBed.inject(ClipboardService),
    canvas: TestBed.inject(CanvasStateService),
    settings: TestBed.inject(SettingsService),
  };
}

/** One user gesture: the edit, then a turn of the loop so the history sees it, then time passes. */
function gesture(edit: () => void, gapMs = 1000): void {
  edit();
  TestBed.tick();
  clock += gapMs;
}

// The clock is module state shared with later test files in the same worker: put the real one back.
const realClock = historyClock.now;
beforeEach(() => {
  clock = 10_000;
  historyClock.now = () => clock;
  storage = new MemoryStorage();
});
afterEach(() => {
  historyClock.now = realClock;
  TestBed.resetTestingModule();
});

describe('HistoryService with the store', () => {
  it('undoes and redoes a drag, and a second edit after undo drops the redo stack', () => {
    const a = node('agent-blank', 0, 0);
    const { history } = setup(graphOf([a]));
    gesture(() => store.moveNodes(new Map([[a.id, { x: 50, y: 60 }]])));
    expect(history.canUndo()).toBe(true);
    history.undo();
    expect(store.graph().nodes[0]!.position).toEqual({ x: 0, y: 0 });
    expect(history.canRedo()).toBe(true);
    history.redo();
    expect(store.graph().nodes[0]!.position).toEqual({ x: 50, y: 60 });
    history.undo();
    gesture(() => store.moveNodes(new Map([[a.id, { x: 5, y: 5 }]])));
    expect(history.canRedo()).toBe(false);
    expect(store.activeDoc()!.dirty).toBe(true);
  });

  it('empties both stacks when another document becomes active', () => {
    const { history } = setup();
    gesture(() => store.addNodeFromCatalog('agent-blank', { x: 0, y: 0 }));
    const first = store.activeDocId()!;
    gesture(() => store.open());
    expect([history.canUndo(), history.canRedo()]).toEqual([false, false]);
    gesture(() => store.activate(first));
    history.undo();
    expect(store.graph().nodes).toHaveLength(1);
  });

  it('does nothing on a read-only document and keeps its stacks for later', () => {
    const { history } = setup();
    gesture(() => store.addNodeFromCatalog('agent-blank', { x: 0, y: 0 }));
    store.open(store.graph(), { readOnly: true });
    TestBed.tick();
    history.undo();
    expect(history.canUndo()).toBe(false);
    expect(store.writes).toBe(1);
  });
});

describe('ClipboardService', () => {
  it('copy, paste, paste: offsets 24 and 48, ids unique in the document, pasted nodes selected; undo twice', () => {
    const a = node('agent-blank', 100, 100);
    const b = node('agent-blank', 400, 100);
    const { clipboard, selection, history } = setup(graphOf([a, b], [wire(a, 'Result', b, 'Task')]));
    selection.setNodes([a.id, b.id]);
    clipboard.copy();
    gesture(() => clipboard.paste());
    gesture(() => clipboard.paste());
    const g = store.graph();
    expect(g.nodes.map((n) => n.position.x)).toEqual([100, 400, 124, 424, 148, 448]);
    expect(g.connections).toHaveLength(3);
    expect(graphProblems(g)).toEqual([]);
    expect([...selection.selectedNodeIds()]).toEqual(g.nodes.slice(4).map((n) => n.id));
    history.undo();
    history.undo();
    expect(store.graph().nodes.map((n) => n.id)).toEqual([a.id, b.id]);
  });

  it('keeps the buffer when copying nothing, and cut removes the selection unless the document is read-only', () => {
    const a = node('agent-blank');
    const { clipboard, selection } = setup(graphOf([a]));
    selection.setNodes([a.id]);
    clipboard.copy();
    selection.clear();
    clipboard.copy();
    expect(clipboard.hasContent()).toBe(true);
    store.open(graphOf([a]), { readOnly: true });
    selection.setNodes([a.id]);
    clipboard.cut();
    expect(store.graph().nodes).toHaveLength(1);
    expect(selection.selectedNodeIds().size).toBe(0);
  });

  it('cut on a read-only tab buffers its nodes, which paste into another tab with fresh ids', () => {
    const { clipboard, selection } = setup();
    const editable = store.activeDocId()!;
    const b = node('agent-blank', 10, 20, 'From preview');
    store.open(graphOf([b]), { readOnly: true });
    selection.setNodes([b.id]);
    clipboard.cut();
    expect(store.graph().nodes).toEqual([b]);
    store.activate(editable);
    clipboard.paste();
    const [pasted] = store.graph().nodes;
    expect([pasted?.name, pasted?.position]).toEqual(['From preview', { x: 34, y: 44 }]);
    expect(pasted?.id).not.toBe(b.id);
  });
});

describe('SelectionService and CanvasStateService', () => {
  it.each([
    [35, 24],
    [37, 48],
    [-13, -24],
    [-11, 0],
    [12, 24],
  ])('snap(%s) is %s with grid size 24', (value, snapped) => {
    const { canvas } = setup();
    expect(canvas.snap(value)).toBe(snapped);
  });

  it.each([
    [24, true, { x: 72, y: 72 }],
    [16, true, { x: 80, y: 80 }],
    [24, false, { x: 80, y: 80 }],
  ])('arrangeNodes on one node with grid %s and snapping %s moves it to %j', (size, snap, expected) => {
    const { selection, settings, canvas } = setup(graphOf([node('agent-blank', 500, 500)]));
    settings.gridSnapSize.set(size);
    canvas.gridSnap.set(snap);
    selection.arrangeNodes();
    expect(store.graph().nodes[0]!.position).toEqual(expected);
  });

  it('toggles with additive selection and keeps nodes and connections exclusive', () => {
    const a = node('agent-blank');
    const b = node('agent-blank');
    const { selection } = setup(graphOf([a, b]));
    selection.selectNode(a.id);
    selection.selectNode(b.id, true);
    expect([...selection.selectedNodeIds()]).toEqual([a.id, b.id]);
    selection.selectNode(a.id, true);
    expect(selection.selectedNode()?.id).toBe(b.id);
    selection.selectConnection('c1');
    expect([selection.selectedNodeIds().size, [...selection.selectedConnectionIds()]]).toEqual([0, ['c1']]);
    selection.selectNode(a.id);
    store.removeNode(a.id);
    expect(selection.selectedNodes()).toEqual([]);
    expect(selection.selectedNodeId()).toBe(a.id);
  });

  it('sends zoom commands to the mounted canvas until it detaches; an old canvas detaching leaves the new one', () => {
    const { canvas } = setup();
    const seen: string[] = [];
    canvas.zoom('in');
    const detachOld = canvas.attachZoom((command) => seen.push(`old ${command}`));
    canvas.zoom('in');
    const detachNew = canvas.attachZoom((command) => seen.push(`new ${command}`));
    detachOld();
    canvas.zoom('fit');
    detachNew();
    canvas.zoom('out');
    expect(seen).toEqual(['old in', 'new fit']);
  });

  it('persists the grid and minimap preferences under their layout keys', () => {
    const { canvas } = setup();
    canvas.minimapAnchor.set('top-left');
    canvas.gridVisible.set(false);
    TestBed.tick();
    expect(storage.getItem('zelkor.layout.minimapAnchor')).toBe('"top-left"');
    expect(storage.getItem('zelkor.layout.gridVisible')).toBe('false');
  });
});

describe('ExtractService', () => {
  it('extracts A → B, saves the child, and undo restores the parent while the child stays saved', async () => {
    const t = node('trigger-manual', 0, 0, 'Trigger');
    const a = node('agent-blank', 300, 0, 'A');
    const b = node('agent-blank', 600, 0, 'B');
    const c = node('agent-blank', 900, 0, 'C');
    const parent = graphOf([t, a, b, c], [wire(t, 'Start', a, 'Task'), wire(a, 'Result', b, 'Task'), wire(b, 'Result', c, 'Task')]);
    const { selection, history } = setup(parent);
    const confirm = TestBed.inject(ConfirmDialogService);
    const toast = TestBed.inject(ToastService);
    selection.setNodes([a.id, b.id]);
    const done = TestBed.inject(ExtractService).extractFrom(a.id);
    expect(confirm.active()?.title).toBe('Extract to Sub-Workflow');
    confirm.setInputValue('Research step');
    confirm.accept();
    await done;
    TestBed.tick();
    expect(store.graph().nodes.map((n) => n.name)).toEqual(['Trigger', 'C', 'Research step']);
    expect(store.library().map((s) => s.name)).toEqual(['Research step']);
    expect(toast.entries().at(-1)).toMatchObject({
      summary: 'Sub-workflow extracted',
      detail: 'Saved "Research step" and replaced 2 selected nodes.',
    });
    expect(selection.selectedNode()?.kind).toBe('execute-workflow');
    history.undo();
    expect(store.graph()).toBe(parent);
    expect(store.library()).toHaveLength(1);
  });

  it('an edit right after the extract is its own undo step, not merged into the extract', async () => {
    const { a, b, parent } = (() => {
      const t = node('trigger-manual', 0, 0, 'Trigger');
      const a = node('agent-blank', 300, 0, 'A');
      const b = node('agent-blank', 600, 0, 'B');
      return { a, b, parent: graphOf([t, a, b], [wire(t, 'Start', a, 'Task'), wire(a, 'Result', b, 'Task')]) };
    })();
    const { selection, history } = setup(parent);
    const confirm = TestBed.inject(ConfirmDialogService);
    selection.setNodes([a.id, b.id]);
    const done = TestBed.inject(ExtractService).extractFrom(a.id);
    confirm.accept();
    await done;
    const extracted = store.graph();
    expect(extracted).not.toBe(parent);
    // Well inside the merge window of the extract.
    clock += 50;
    gesture(() => store.moveNodes(new Map([[extracted.nodes[0]!.id, { x: 40, y: 40 }]])));
    history.undo();
    expect(store.graph()).toBe(extracted);
    history.undo();
    expect(store.graph()).toBe(parent);
  });

  it('shows the refusal as "Cannot extract selection"', async () => {
    const t = node('trigger-manual');
    setup(graphOf([t]));
    const confirm = TestBed.inject(ConfirmDialogService);
    const done = TestBed.inject(ExtractService).extractFrom(t.id);
    confirm.accept();
    await done;
    expect(TestBed.inject(ToastService).entries().at(-1)).toMatchObject({
      summary: 'Cannot extract selection',
      severity: 'error',
      detail: 'Triggers cannot be extracted. Select the workflow steps after the trigger.',
    });
  });
});
