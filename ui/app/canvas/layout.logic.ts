/**
 * Layered auto layout: executable nodes in columns along the hand-offs, triggers first, tool nodes in a row under
 * the agents that use them, everything unreached in one extra column. Only computes; callers move the nodes.
 */
import { portIdOf, type NodePosition, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';

export const LAYOUT_COLUMN_SPACING = 280;
export const LAYOUT_ROW_SPACING = 180;
export const LAYOUT_MARGIN_LEFT = 80;
export const LAYOUT_MARGIN_TOP = 80;

const TRIGGER_KINDS = new Set(['manual-trigger', 'schedule-trigger', 'webhook-trigger', 'portal-trigger']);

/** A position for every node of the graph; an empty map without nodes. */
export function layeredLayout(graph: WorkflowGraph): Map<string, NodePosition> {
  const out = new Map<string, NodePosition>();
  if (graph.nodes.length === 0) return out;
  const isTool = (n: WorkflowNode) => n.category === 'tool';
  const layered = graph.nodes.filter((n) => !isTool(n));
  const tools = graph.nodes.filter(isTool);

  const owner = new Map<string, WorkflowNode>();
  for (const n of graph.nodes) for (const p of n.ports) if (!owner.has(p.id)) owner.set(p.id, n);

  const preds = new Map<string, Set<string>>(layered.map((n) => [n.id, new Set<string>()]));
  const toolLinks = new Map<string, Set<string>>(tools.map((n) => [n.id, new Set<string>()]));
  for (const c of graph.connections) {
    const from = owner.get(portIdOf(c.outputId));
    const to = owner.get(portIdOf(c.inputId));
    if (!from || !to || from === to) continue;
    if (c.kind === 'handoff') {
      if (isTool(from) || isTool(to)) continue;
      preds.get(to.id)!.add(from.id);
    } else if (c.kind === 'tool-link') {
      if (isTool(from) && !isTool(to)) toolLinks.get(from.id)!.add(to.id);
      if (isTool(to) && !isTool(from)) toolLinks.get(to.id)!.add(from.id);
    }
  }

  // Layers in passes; a cycle is broken by taking the first unassigned node in graph order.
  const layer = new Map<string, number>();
  const assignedIndex = new Map<string, number>();
  const layerOrder: number[] = [];
  const members = new Map<number, string[]>();
  for (let pass = 0; pass <= layered.length && layer.size < layered.length; pass++) {
    let ready = layered.filter((n) => !layer.has(n.id) && [...preds.get(n.id)!].every((p) => layer.has(p)));
    if (ready.length === 0) ready = [layered.find((n) => !layer.has(n.id))!];
    const chosen = ready.map((n) => {
      if (TRIGGER_KINDS.has(n.kind)) return [n, 0] as const;
      const ps = [...preds.get(n.id)!];
      return [n, ps.length === 0 ? 0 : 1 + Math.max(...ps.map((p) => layer.get(p) ?? 0))] as const;
    });
    for (const [n, l] of chosen) {
      layer.set(n.id, l);
      if (!members.has(l)) {
        members.set(l, []);
        layerOrder.push(l);
      }
      const list = members.get(l)!;
      assignedIndex.set(n.id, list.length);
      list.push(n.id);
    }
  }

  // Barycentre ordering against the final order of the layer before.
  const finalOrder = new Map<number, string[]>();
  for (const l of layerOrder) {
    const before = finalOrder.get(l - 1);
    const position = new Map(before?.map((id, i) => [id, i]) ?? []);
    const keyed = members.get(l)!.map((id) => {
      const found = [...preds.get(id)!].filter((p) => position.has(p)).map((p) => position.get(p)!);
      const own = assignedIndex.get(id)!;
      return { id, own, bary: found.length > 0 ? found.reduce((a, b) => a + b, 0) / found.length : own };
    });
    keyed.sort((a, b) => a.bary - b.bary || a.own - b.own);
    finalOrder.set(
      l,
      keyed.map((k) => k.id),
    );
  }
  let maxY = LAYOUT_MARGIN_TOP;
  let highestLayer = 0;
  for (const [l, ids] of finalOrder) {
    highestLayer = Math.max(highestLayer, l);
    ids.forEach((id, row) => {
      const y = LAYOUT_MARGIN_TOP + row * LAYOUT_ROW_SPACING;
      maxY = Math.max(maxY, y);
      out.set(id, { x: LAYOUT_MARGIN_LEFT + l * LAYOUT_COLUMN_SPACING, y });
    });
  }

  // The tool row, each tool under the mean x of its agents, moved right past taken columns.
  const toolRowY = Math.max(LAYOUT_MARGIN_TOP, maxY) + LAYOUT_ROW_SPACING;
  const wanted = tools.map((t) => {
    const xs = [...toolLinks.get(t.id)!]
      .map((id) => out.get(id))
      .filter((p): p is NodePosition => !!p)
      .map((p) => p.x);
    return { tool: t, x: xs.length > 0 ? xs.reduce((a, b) => a + b, 0) / xs.length : null };
  });
  wanted.sort((a, b) => (a.x ?? 0) - (b.x ?? 0));
  const taken = new Set<number>();
  for (const w of wanted) {
    if (w.x === null) continue;
    let column = Math.round((w.x - LAYOUT_MARGIN_LEFT) / LAYOUT_COLUMN_SPACING);
    while (taken.has(column)) column += 1;
    taken.add(column);
    out.set(w.tool.id, { x: LAYOUT_MARGIN_LEFT + column * LAYOUT_COLUMN_SPACING, y: toolRowY });
  }

  let k = 0;
  for (const n of graph.nodes) {
    if (out.has(n.id)) continue;
    out.set(n.id, { x: LAYOUT_MARGIN_LEFT + (highestLayer + 1) * LAYOUT_COLUMN_SPACING, y: LAYOUT_MARGIN_TOP + k * LAYOUT_ROW_SPACING });
    k += 1;
  }
  return out;
}
