import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { MemoryCanvasDocumentStore } from '../testing/memory-document-store';
import { buildCanvasScene } from '../scene';
import { SelectionService } from '../selection.service';
import { graphOf, node } from '../testing/fixtures';
import { CANVAS_RUN_VIEW, idleRunView } from './canvas-inputs';
import { CanvasSurface } from './canvas-surface.service';
import { CanvasContextMenu } from './context-menu.service';
import { FramePlacement } from './frame-placement.service';
import type { MenuItem } from './graph-canvas.logic';
import { NodePlacement } from './node-placement.service';

// The engine is not attached, so client points are world points.
const a = node('agent-blank', 0, 0, 'A');
const b = node('agent-writer', 400, 0, 'B');

let store: MemoryCanvasDocumentStore;
let toggled: string[];

function setUp(readOnly = false): CanvasContextMenu {
  store = new MemoryCanvasDocumentStore(graphOf([a, b]));
  if (readOnly) store.open(graphOf([a, b]), { readOnly: true });
  toggled = [];
  const run = idleRunView({ breakpoints: signal(new Set<string>()), toggleBreakpoint: (id: string) => void toggled.push(id) });
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      { provide: CANVAS_DOCUMENT_STORE, useValue: store },
      { provide: CANVAS_RUN_VIEW, useValue: run },
      CanvasSurface,
      FramePlacement,
      NodePlacement,
      CanvasContextMenu,
    ],
  });
  const scene = buildCanvasScene(
    store.graph(),
    (e) => e,
    () => ({ glyph: '', font: '' }),
  );
  TestBed.inject(CanvasSurface).engine.setScene(scene.nodes, scene.edges);
  return TestBed.inject(CanvasContextMenu);
}

/** The item reached by following ids from the menu's top level. */
function itemAt(menu: CanvasContextMenu, path: readonly string[]): MenuItem {
  let items = menu.items();
  let item: MenuItem | undefined;
  for (const id of path) {
    item = items.find((i) => i.id === id);
    if (!item) throw new Error(`no menu item ${id}`);
    items = item.items ?? [];
  }
  return item!;
}

afterEach(() => TestBed.resetTestingModule());

describe('the canvas context menu', () => {
  it.each<[string, [number, number], string[], () => void]>([
    ['Add Breakpoint asks the run controller for the node pressed', [100, 10], ['breakpoint'], () => expect(toggled).toEqual([a.id])],
    [
      'Delete Node removes the node pressed and clears the selection',
      [500, 10],
      ['delete'],
      () => {
        expect(store.graph().nodes.map((n) => n.id)).toEqual([a.id]);
        expect(TestBed.inject(SelectionService).selectedNodeIds()).toEqual(new Set());
      },
    ],
    ['Arrange Nodes moves the nodes in one edit', [100, 600], ['arrange'], () => expect(store.writes).toBe(1)],
    [
      'an Add entry puts its node where the menu opened, snapped, and selects it',
      [130, 375],
      ['add', 'add-agent', 'entry-agent-blank'],
      () => {
        const added = store.graph().nodes.at(-1)!;
        expect([added.kind, added.position]).toEqual(['agent', { x: 120, y: 384 }]);
        expect(TestBed.inject(SelectionService).selectedNodeIds()).toEqual(new Set([added.id]));
      },
    ],
  ])('%s, and the menu closes', (_, [x, y], path, check) => {
    const menu = setUp();
    TestBed.inject(SelectionService).selectNode(b.id);
    menu.openAt(x, y);
    menu.choose(itemAt(menu, path), path.length - 1);
    check();
    expect(menu.shown()).toBeNull();
    expect(menu.openSubmenus()).toEqual([]);
  });

  it('opens on the node under the point, or on the background', () => {
    const menu = setUp();
    menu.openAt(500, 10);
    expect(menu.shown()).toEqual({ x: 500, y: 10, nodeId: b.id });
    expect(menu.items()[0]!.id).toBe('breakpoint');
    menu.openAt(100, 600);
    expect(menu.shown()).toEqual({ x: 100, y: 600, nodeId: null });
    expect(menu.items()[0]!.id).toBe('add');
  });

  it('an item with sub-items opens them at its depth; another item at that depth closes them', () => {
    const menu = setUp();
    menu.openAt(100, 600);
    menu.choose(itemAt(menu, ['add']), 0);
    menu.openSubmenu(itemAt(menu, ['add', 'add-agent']), 1);
    expect(menu.openSubmenus()).toEqual(['add', 'add-agent']);
    menu.openSubmenu(itemAt(menu, ['arrange']), 0);
    expect(menu.openSubmenus()).toEqual([]);
    expect(menu.shown()).not.toBeNull();
  });

  it('in a read-only document the editing items are disabled and choosing them changes nothing', () => {
    const menu = setUp(true);
    menu.openAt(100, 10);
    const del = itemAt(menu, ['delete']);
    expect(del.disabled).toBe(true);
    menu.choose(del, 0);
    expect(store.graph().nodes).toHaveLength(2);
    expect(menu.shown()).not.toBeNull();
  });
});
