/**
 * The canvas component's rules that need no page: what a finished wire gesture does to the graph, where clicked
 * palette items land, the free area for fitting, where the minimap and the box-select hint sit, the context
 * menu's items. No Angular, no DOM.
 */
import { NODE_CATALOG, PALETTE_CATEGORIES, checkConnection, orderEndpoints, type NodeKind, type WorkflowGraph } from '../../workflow/logic';
import { retargetConnection } from '../graph-edits.logic';
import type { Inset } from '../viewport';

export const PAN_CLICK_THRESHOLD_PX = 4;
/** Hit radii in screen pixels (divided by the scale for world tests). */
export const PORT_PRESS_RADIUS = 12;
export const PORT_DROP_RADIUS = 14;
export const WIRE_PRESS_TOLERANCE = 6;
export const MINIMAP_WIDTH = 200;
export const MINIMAP_HEIGHT = 140;
export const TOOLBAR_HEIGHT = 44;
export const TAB_BAR_HEIGHT = 36;
export const BOX_SELECT_HINT = 'Shift-drag to box-select';

/** What releasing a drawn wire does: add a connection, show a rule's text, or nothing. */
export type WireOutcome = { kind: 'add'; outputId: string; inputId: string } | { kind: 'reject'; message: string } | { kind: 'none' };

/** A wire drawn from `start` and released over `target` (null: over no port). */
export function finishWire(graph: WorkflowGraph, start: string, target: string | null): WireOutcome {
  if (target === null || target === start) return { kind: 'none' };
  const pair = orderEndpoints(start, target);
  if (!pair) return { kind: 'none' };
  const check = checkConnection(graph, pair.outputId, pair.inputId);
  if (!check.ok) return check.message ? { kind: 'reject', message: check.message } : { kind: 'none' };
  return { kind: 'add', ...pair };
}

/** What releasing a re-targeted wire does: the replacement graph, a rule's text, or nothing. */
export type RetargetOutcome = { kind: 'replace'; graph: WorkflowGraph } | { kind: 'reject'; message: string } | { kind: 'none' };

/**
 * A connection's input end dragged from its port and released over `target`. Only an "in" port moves it; the
 * new pair is checked before the old wire goes, so a refused target keeps the connection as it was.
 */
export function finishRetarget(
  graph: WorkflowGraph,
  connectionId: string,
  fixedSource: string,
  target: { id: string; side: 'in' | 'out' } | null,
  now?: number,
): RetargetOutcome {
  if (!target || target.side !== 'in') return { kind: 'none' };
  const pair = orderEndpoints(fixedSource, target.id);
  if (!pair) return { kind: 'none' };
  const result = retargetConnection(graph, connectionId, pair.outputId, pair.inputId, now);
  if (result.ok) return { kind: 'replace', graph: result.graph };
  return result.message ? { kind: 'reject', message: result.message } : { kind: 'none' };
}

/** World point of the n-th clicked palette item: a diagonal of five from the centre, then again. */
export function clickAddPoint(centre: { x: number; y: number }, nonce: number): { x: number; y: number } {
  const step = (nonce % 5) * 28;
  return { x: centre.x - 110 + step, y: centre.y - 40 + step };
}

export interface FrameLayout {
  leftWidth: number;
  leftCollapsed: boolean;
  rightWidth: number;
  rightCollapsed: boolean;
  consoleHeight: number;
  consoleCollapsed: boolean;
}

/** The part of the canvas that side panels, toolbar, tabs and console leave free (for fitting). */
export function visibleInset(layout: FrameLayout): Inset {
  return {
    left: layout.leftCollapsed ? 0 : layout.leftWidth,
    right: layout.rightCollapsed ? 0 : layout.rightWidth,
    top: 80,
    bottom: 24 + (layout.consoleCollapsed ? 0 : layout.consoleHeight),
  };
}

export type MinimapAnchorName = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

/** CSS offsets of the minimap for its anchor. */
export function minimapPlacement(
  anchor: MinimapAnchorName,
  layout: FrameLayout,
): Partial<Record<'left' | 'right' | 'top' | 'bottom', number>> {
  const out: Partial<Record<'left' | 'right' | 'top' | 'bottom', number>> = {};
  if (anchor.endsWith('right')) out.right = 12 + (layout.rightCollapsed ? 0 : layout.rightWidth);
  else out.left = 12 + (layout.leftCollapsed ? 0 : layout.leftWidth);
  if (anchor.startsWith('bottom')) out.bottom = 33 + (layout.consoleCollapsed ? 0 : layout.consoleHeight);
  else out.top = TOOLBAR_HEIGHT + TAB_BAR_HEIGHT + 12;
  return out;
}

/** CSS offsets of the box-select hint. */
export function boxHintPlacement(layout: FrameLayout): { left: number; bottom: number } {
  return {
    left: 10 + (layout.leftCollapsed ? 0 : layout.leftWidth),
    bottom: 31 + (layout.consoleCollapsed ? 0 : layout.consoleHeight),
  };
}

/** exp(−deltaY × 0.0015 × sensitivity). */
export const wheelZoomFactor = (deltaY: number, sensitivity: number): number => Math.exp(-deltaY * 0.0015 * sensitivity);

/** The side-panel tab that edits a node: the prompt for agents, the properties otherwise. */
export const editorTabFor = (kind: NodeKind): 'prompt' | 'properties' => (kind === 'agent' ? 'prompt' : 'properties');

export interface MenuItem {
  id: string;
  label?: string;
  icon?: string;
  disabled?: boolean;
  title?: string;
  separator?: boolean;
  items?: MenuItem[];
  /** Catalog entry added by choosing this item. */
  entryId?: string;
}

export interface MenuContext {
  nodeId: string | null;
  readOnly: boolean;
  hasBreakpoint: boolean;
  /** False while the run controller offers no breakpoints. */
  breakpointsAvailable: boolean;
  unavailableTitle: string;
}

/** The canvas context menu for a press on a node (or the background). */
export function canvasMenuItems(ctx: MenuContext): MenuItem[] {
  const items: MenuItem[] = [];
  if (ctx.nodeId !== null) {
    items.push(
      ctx.hasBreakpoint
        ? { id: 'breakpoint', label: 'Remove Breakpoint', icon: 'ti ti-target-off' }
        : { id: 'breakpoint', label: 'Add Breakpoint', icon: 'ti ti-target' },
    );
    if (!ctx.breakpointsAvailable) Object.assign(items[0]!, { disabled: true, title: ctx.unavailableTitle });
    items.push(
      { id: 'extract', label: 'Extract to Sub-Workflow', icon: 'ti ti-stack-push', disabled: ctx.readOnly },
      { id: 'delete', label: 'Delete Node', icon: 'ti ti-trash', disabled: ctx.readOnly },
      { id: 'sep-node', separator: true },
    );
  }
  items.push(
    {
      id: 'add',
      label: 'Add',
      icon: 'ti ti-plus',
      disabled: ctx.readOnly,
      items: PALETTE_CATEGORIES.map((c) => ({
        id: 'add-' + c.id,
        label: c.label,
        items: NODE_CATALOG.filter((e) => e.category === c.id).map((e) => ({
          id: 'entry-' + e.id,
          label: e.label,
          icon: e.icon,
          entryId: e.id,
        })),
      })),
    },
    { id: 'sep-add', separator: true },
    { id: 'arrange', label: 'Arrange Nodes', icon: 'ti ti-layout-distribute-horizontal', disabled: ctx.readOnly },
  );
  return items;
}

/** Whether key presses there belong to a text field rather than the canvas. */
export function isEditingTarget(target: { tagName?: string; isContentEditable?: boolean } | null): boolean {
  if (!target) return false;
  const tag = (target.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable === true;
}
