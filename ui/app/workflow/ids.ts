/**
 * Identifiers of the forms this system creates. Ids are opaque: only uniqueness within a graph (nodes, ports,
 * connections) or a store (workflows) matters, and nothing parses them beyond the endpoint suffix.
 */
import type { GraphConnection } from './workflow.model';

let idCounter = 0; // shared by node and port ids
let documentCounter = 0;
let versionCounter = 0;

/** A time in milliseconds written in lower-case base 36. */
export function t36(now: number = Date.now()): string {
  return Math.floor(now).toString(36);
}

/** The next value of the counter shared by node and port ids (starts at 1 for every start of the app). */
export function nextIdCounter(): number {
  idCounter += 1;
  return idCounter;
}

/** "node-" + t36 + "-" + n. */
export function newNodeId(now: number = Date.now()): string {
  return `node-${t36(now)}-${nextIdCounter()}`;
}

/** node id + "-p" + port index + "-" + t36 + "-" + n; every port takes the next counter value. */
export function newPortId(nodeId: string, index: number, now: number = Date.now()): string {
  return `${nodeId}-p${index}-${t36(now)}-${nextIdCounter()}`;
}

/** node id + "-err" + t36: the port made when an "On error" branch is switched on. */
export function newErrorPortId(nodeId: string, now: number = Date.now()): string {
  return `${nodeId}-err${t36(now)}`;
}

/**
 * "conn-" + t36 + "-" + the number of connections before the add. A remove followed by an add in the same
 * millisecond would repeat an id, so the number is raised until the id is free in the given list.
 */
export function newConnectionId(existing: readonly Pick<GraphConnection, 'id'>[], now: number = Date.now()): string {
  const taken = new Set(existing.map((c) => c.id));
  const time = t36(now);
  let count = existing.length;
  let id = `conn-${time}-${count}`;
  while (taken.has(id)) {
    count += 1;
    id = `conn-${time}-${count}`;
  }
  return id;
}

/** "ver-" + workflow id + "-" + t36 + "-" + m in base 36. */
export function newVersionId(workflowId: string, now: number = Date.now()): string {
  versionCounter += 1;
  return `ver-${workflowId}-${t36(now)}-${versionCounter.toString(36)}`;
}

/** "doc-" + k for an open document. */
export function newDocId(): string {
  documentCounter += 1;
  return `doc-${documentCounter}`;
}

/** The parts of the platform's random source that workflow ids use; injectable for tests. */
export interface RandomSource {
  randomUUID?: () => string;
  getRandomValues?: (bytes: Uint8Array) => Uint8Array;
}

function platformRandom(): RandomSource | undefined {
  const c = (globalThis as { crypto?: RandomSource }).crypto;
  return c ?? undefined;
}

/** 12 lower-case hex digits: from a UUID, else from 6 random bytes, else from 12 pseudo-random digits. */
export function randomHex12(source: RandomSource | undefined = platformRandom()): string {
  try {
    if (source?.randomUUID) {
      const hex = source.randomUUID().replace(/-/g, '').toLowerCase();
      if (/^[0-9a-f]{12}/.test(hex)) return hex.slice(0, 12);
    }
  } catch {
    // fall through to the next source
  }
  try {
    if (source?.getRandomValues) {
      const bytes = source.getRandomValues(new Uint8Array(6));
      return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    }
  } catch {
    // fall through to the pseudo-random digits
  }
  let out = '';
  for (let i = 0; i < 12; i += 1) out += Math.floor(Math.random() * 16).toString(16);
  return out;
}

/** "wf-" + t36 + "-" + 12 hex digits. */
export function newWorkflowId(now: number = Date.now(), source: RandomSource | undefined = platformRandom()): string {
  return `wf-${t36(now)}-${randomHex12(source)}`;
}
