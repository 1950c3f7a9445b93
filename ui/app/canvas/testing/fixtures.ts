/** Small graphs for the canvas tests, built from the real catalog. */
import { afterEach, beforeEach } from 'vitest';
import { createNode, endpointIdOf, findCatalogEntry, type GraphConnection, type WorkflowGraph, type WorkflowNode } from '../../workflow';

export function node(entryId: string, x = 0, y = 0, name?: string): WorkflowNode {
  const entry = findCatalogEntry(entryId);
  if (!entry) throw new Error(`no entry ${entryId}`);
  const n = createNode(entry, { x, y });
  if (name) n.name = name;
  return n;
}

export function port(n: WorkflowNode, name: string): string {
  const p = n.ports.find((q) => q.name === name);
  if (!p) throw new Error(`no port ${name} on ${n.name}`);
  return endpointIdOf(n, p);
}

let k = 0;
/** A connection between two named ports (kind from the roles). */
export function wire(from: WorkflowNode, fromPort: string, to: WorkflowNode, toPort: string): GraphConnection {
  k += 1;
  const tools = fromPort === 'Tools' || fromPort === 'Tool' || toPort === 'Tools' || toPort === 'Tool';
  const a = port(from, fromPort);
  const b = port(to, toPort);
  const [outputId, inputId] = a.endsWith('-out') ? [a, b] : [b, a];
  return { id: `c-fixture-${k}`, outputId, inputId, kind: tools ? 'tool-link' : 'handoff' };
}

export function graphOf(nodes: WorkflowNode[], connections: GraphConnection[] = []): WorkflowGraph {
  return { nodes, connections };
}

/** A canvas-2D stand-in that records every call and property write, and measures text at 6 px a character. */
export function recordingContext(width = 800, height = 600): { ctx: CanvasRenderingContext2D; calls: string[] } {
  const calls: string[] = [];
  const canvas = { width, height };
  const target: Record<string | symbol, unknown> = { canvas };
  const ctx = new Proxy(target, {
    get(t, prop) {
      if (prop in t) return t[prop];
      if (prop === 'measureText') return (text: string) => ({ width: text.length * 6 });
      return (...args: unknown[]) => {
        calls.push(`${String(prop)}${prop === 'fillText' ? ':' + String(args[0]) : ''}`);
      };
    },
    set(t, prop, value) {
      t[prop] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  return { ctx, calls };
}

/** Path2D stand-in for environments without one: records how many segments each path got. */
export class RecordingPath2D {
  static made: RecordingPath2D[] = [];
  lines = 0;
  curves = 0;
  constructor() {
    RecordingPath2D.made.push(this);
  }
  moveTo(): void {}
  lineTo(): void {
    this.lines += 1;
  }
  bezierCurveTo(): void {
    this.curves += 1;
  }
}

/** Stands a RecordingPath2D in for Path2D around every test of the calling suite (or file), with a fresh list. */
export function useRecordingPath2D(): void {
  const original = (globalThis as { Path2D?: unknown }).Path2D;
  beforeEach(() => {
    (globalThis as { Path2D?: unknown }).Path2D = RecordingPath2D;
    RecordingPath2D.made = [];
  });
  afterEach(() => {
    (globalThis as { Path2D?: unknown }).Path2D = original;
  });
}
