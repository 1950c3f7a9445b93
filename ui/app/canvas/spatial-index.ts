/**
 * The spatial grid behind culling and hit tests: 320-unit cells holding the nodes whose boxes touch them and the
 * wires whose curve bounds touch them. Wires are indexed by their own bounds (not only through their end nodes),
 * so a wire that crosses the view with both ends off screen is still found. Hit tests take world coordinates and
 * tolerances already divided by the scale.
 */
import type { CanvasScene, SceneEdge, SceneNode, ScenePort } from './scene';
import { wireControl, type Rect } from './viewport';

export const CELL_SIZE = 320;
/** A wire whose bounds cover more cells than this is kept in one list and tested directly each pass. */
const MAX_EDGE_CELLS = 64;

export function cellKey(cx: number, cy: number): number {
  return (cx + 32768) * 65536 + (cy + 32768);
}

const cellOf = (v: number) => Math.floor(v / CELL_SIZE);

export interface PortHit {
  node: SceneNode;
  port: ScenePort;
  x: number;
  y: number;
}

interface EdgeEnds {
  from: number;
  to: number;
  fromY: number;
  toY: number;
}

/** The anchor of a port: on the node's left edge for "in" ports, the right edge otherwise, at the port's row. */
export function portAnchor(node: SceneNode, port: ScenePort): { x: number; y: number } {
  return { x: port.side === 'in' ? node.x : node.x + node.w, y: node.y + port.y };
}

/** Squared distance from a point to a segment. */
export function segmentDistanceSq(px: number, py: number, x1: number, y1: number, x2: number, y2: number): number {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const len = dx * dx + dy * dy;
  let t = len === 0 ? 0 : ((px - x1) * dx + (py - y1) * dy) / len;
  t = Math.max(0, Math.min(1, t));
  const ex = x1 + t * dx - px;
  const ey = y1 + t * dy - py;
  return ex * ex + ey * ey;
}

export class SpatialIndex {
  nodes: SceneNode[] = [];
  edges: SceneEdge[] = [];
  private nodeIndex = new Map<string, number>();
  private endpoints = new Map<string, { node: number; port: ScenePort }>();
  private ends: (EdgeEnds | null)[] = [];
  private nodeCells = new Map<number, number[]>();
  private edgeCells = new Map<number, number[]>();
  private longEdges: number[] = [];
  /** For each node, the edges that touch it. */
  adjacency: number[][] = [];
  private nodeStamp = new Uint32Array(0);
  private edgeStamp = new Uint32Array(0);
  private stamp = 0;
  /** Nodes moved since the last rebuild: their cells are stale, so they are always considered. */
  private readonly moved = new Set<number>();

  setScene(scene: CanvasScene): void {
    this.nodes = scene.nodes;
    this.edges = scene.edges;
    this.rebuild();
  }

  rebuild(): void {
    this.moved.clear();
    this.nodeIndex = new Map();
    this.endpoints = new Map();
    this.nodeCells = new Map();
    this.edgeCells = new Map();
    this.longEdges = [];
    this.adjacency = this.nodes.map(() => []);
    this.nodes.forEach((n, i) => {
      if (!this.nodeIndex.has(n.id)) this.nodeIndex.set(n.id, i);
      for (const p of n.ports) if (!this.endpoints.has(p.id)) this.endpoints.set(p.id, { node: i, port: p });
      this.insertBox(this.nodeCells, i, n.x, n.y, n.x + n.w, n.y + n.h);
    });
    this.ends = this.edges.map((e, k) => {
      const from = this.endpoints.get(e.fromPort);
      const to = this.endpoints.get(e.toPort);
      const valid =
        from &&
        to &&
        from.port.side === 'out' &&
        to.port.side === 'in' &&
        this.nodes[from.node]!.id === e.fromNode &&
        this.nodes[to.node]!.id === e.toNode;
      if (!valid) return null;
      this.adjacency[from.node]!.push(k);
      if (to.node !== from.node) this.adjacency[to.node]!.push(k);
      return { from: from.node, to: to.node, fromY: from.port.y, toY: to.port.y };
    });
    this.ends.forEach((end, k) => {
      if (!end) return;
      const b = this.edgeBounds(k)!;
      const cells = (cellOf(b.maxX) - cellOf(b.minX) + 1) * (cellOf(b.maxY) - cellOf(b.minY) + 1);
      if (cells > MAX_EDGE_CELLS) this.longEdges.push(k);
      else this.insertBox(this.edgeCells, k, b.minX, b.minY, b.maxX, b.maxY);
    });
    this.nodeStamp = new Uint32Array(this.nodes.length);
    this.edgeStamp = new Uint32Array(this.edges.length);
  }

  private insertBox(map: Map<number, number[]>, item: number, x0: number, y0: number, x1: number, y1: number): void {
    for (let cx = cellOf(x0); cx <= cellOf(x1); cx++) {
      for (let cy = cellOf(y0); cy <= cellOf(y1); cy++) {
        const key = cellKey(cx, cy);
        const list = map.get(key);
        if (list) list.push(item);
        else map.set(key, [item]);
      }
    }
  }

  private nextStamp(): number {
    this.stamp = (this.stamp + 1) >>> 0;
    if (this.stamp === 0) {
      this.nodeStamp.fill(0);
      this.edgeStamp.fill(0);
      this.stamp = 1;
    }
    return this.stamp;
  }

  /** Moves one node without rebuilding the grid; the node stays considered until the next rebuild. */
  moveNode(id: string, x: number, y: number): boolean {
    const i = this.nodeIndex.get(id);
    if (i === undefined) return false;
    const node = this.nodes[i]!;
    node.x = x;
    node.y = y;
    this.moved.add(i);
    return true;
  }

  indexOf(id: string): number | undefined {
    return this.nodeIndex.get(id);
  }

  nodeById(id: string): SceneNode | undefined {
    const i = this.nodeIndex.get(id);
    return i === undefined ? undefined : this.nodes[i];
  }

  /** Both anchors of a drawable edge, from the nodes' current positions; null for an edge that is not drawn. */
  edgePoints(k: number): { x1: number; y1: number; x2: number; y2: number } | null {
    const end = this.ends[k];
    if (!end) return null;
    const a = this.nodes[end.from]!;
    const b = this.nodes[end.to]!;
    return { x1: a.x + a.w, y1: a.y + end.fromY, x2: b.x, y2: b.y + end.toY };
  }

  /** Bounds of an edge's curve (the hull of its control points), so they cover both the curve and the line. */
  edgeBounds(k: number): Rect | null {
    const p = this.edgePoints(k);
    if (!p) return null;
    const c = wireControl(p.x1, p.x2);
    return {
      minX: Math.min(p.x1, p.x2 - c),
      maxX: Math.max(p.x1 + c, p.x2),
      minY: Math.min(p.y1, p.y2),
      maxY: Math.max(p.y1, p.y2),
    };
  }

  isDrawable(k: number): boolean {
    return this.ends[k] != null;
  }

  /** Indices of nodes whose boxes touch the rectangle, in list order; moved nodes are always tested. */
  queryNodes(rect: Rect): number[] {
    const stamp = this.nextStamp();
    const out: number[] = [];
    const test = (i: number) => {
      if (this.nodeStamp[i] === stamp) return;
      this.nodeStamp[i] = stamp;
      const n = this.nodes[i]!;
      if (n.x <= rect.maxX && n.x + n.w >= rect.minX && n.y <= rect.maxY && n.y + n.h >= rect.minY) out.push(i);
    };
    this.forCells(this.nodeCells, rect, test);
    for (const i of this.moved) test(i);
    out.sort((a, b) => a - b);
    return out;
  }

  /** Indices of drawable edges whose curve bounds touch the rectangle, each once, in list order. */
  queryEdges(rect: Rect): number[] {
    const stamp = this.nextStamp();
    const out: number[] = [];
    const test = (k: number) => {
      if (this.edgeStamp[k] === stamp) return;
      this.edgeStamp[k] = stamp;
      const b = this.edgeBounds(k);
      if (b && b.minX <= rect.maxX && b.maxX >= rect.minX && b.minY <= rect.maxY && b.maxY >= rect.minY) out.push(k);
    };
    this.forCells(this.edgeCells, rect, test);
    for (const k of this.longEdges) test(k);
    for (const i of this.moved) for (const k of this.adjacency[i]!) test(k);
    out.sort((a, b) => a - b);
    return out;
  }

  private forCells(map: Map<number, number[]>, rect: Rect, visit: (item: number) => void): void {
    const x0 = cellOf(rect.minX);
    const x1 = cellOf(rect.maxX);
    const y0 = cellOf(rect.minY);
    const y1 = cellOf(rect.maxY);
    // A view wider than the indexed world would visit mostly empty cells: walk the occupied cells instead.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > map.size) {
      for (const [key, list] of map) {
        const cx = Math.floor(key / 65536) - 32768;
        const cy = (key % 65536) - 32768;
        if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) for (const item of list) visit(item);
      }
      return;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const list = map.get(cellKey(cx, cy));
        if (list) for (const item of list) visit(item);
      }
    }
  }

  /** The node latest in the list whose box contains the point (edges included). */
  hitTestNode(x: number, y: number): SceneNode | null {
    let best = -1;
    const test = (i: number) => {
      const n = this.nodes[i]!;
      if (i > best && x >= n.x && x <= n.x + n.w && y >= n.y && y <= n.y + n.h) best = i;
    };
    for (const i of this.nodeCells.get(cellKey(cellOf(x), cellOf(y))) ?? []) test(i);
    for (const i of this.moved) test(i);
    return best < 0 ? null : this.nodes[best]!;
  }

  /** The port whose anchor is nearest within `radius`; on a tie the later one. */
  hitTestPort(x: number, y: number, radius = 10): PortHit | null {
    const r2 = radius * radius;
    let best: PortHit | null = null;
    let bestD = Infinity;
    let bestOrder = -1;
    for (const i of this.queryNodes({ minX: x - radius, minY: y - radius, maxX: x + radius, maxY: y + radius })) {
      const node = this.nodes[i]!;
      node.ports.forEach((port, j) => {
        const a = portAnchor(node, port);
        const d = (a.x - x) ** 2 + (a.y - y) ** 2;
        const order = i * 1024 + j;
        if (d <= r2 && (d < bestD || (d === bestD && order > bestOrder))) {
          best = { node, port, x: a.x, y: a.y };
          bestD = d;
          bestOrder = order;
        }
      });
    }
    return best;
  }

  /** The connection whose straight segment between its anchors is nearest within `tolerance`. */
  hitTestEdge(x: number, y: number, tolerance: number): SceneEdge | null {
    const t2 = tolerance * tolerance;
    let best: SceneEdge | null = null;
    let bestD = Infinity;
    this.edges.forEach((edge, k) => {
      const p = this.edgePoints(k);
      if (!p) return;
      const d = segmentDistanceSq(x, y, p.x1, p.y1, p.x2, p.y2);
      if (d <= t2 && d < bestD) {
        best = edge;
        bestD = d;
      }
    });
    return best;
  }

  /** Ids of the nodes whose boxes overlap or touch the rectangle, in list order. */
  nodesInRect(minX: number, minY: number, maxX: number, maxY: number): string[] {
    const rect = { minX: Math.min(minX, maxX), minY: Math.min(minY, maxY), maxX: Math.max(minX, maxX), maxY: Math.max(minY, maxY) };
    return this.queryNodes(rect).map((i) => this.nodes[i]!.id);
  }

  /** The anchor of the scene port with that endpoint id. */
  portPosition(endpointId: string): { x: number; y: number } | null {
    const hit = this.endpoints.get(endpointId);
    return hit ? portAnchor(this.nodes[hit.node]!, hit.port) : null;
  }
}
