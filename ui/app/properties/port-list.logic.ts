/** Rules of the port-list editor of router, parallel and aggregator: which ports it edits and how adds are named. */
import { newPortId, type NodePort, type PortRole } from '../workflow/logic';

export interface PortListSpec {
  role: PortRole;
  title: string;
  prefix: string;
}

const PORT_LISTS: Record<string, PortListSpec> = {
  router: { role: 'message-out', title: 'Routes', prefix: 'Route' },
  parallel: { role: 'message-out', title: 'Branches', prefix: 'Branch' },
  aggregator: { role: 'message-in', title: 'Inputs', prefix: 'Input' },
};

/** A list needs at least two ports, so removal is offered only above that. */
export const MIN_LISTED_PORTS = 2;

export function portListFor(kind: string): PortListSpec | null {
  return PORT_LISTS[kind] ?? null;
}

export function listedPorts(ports: readonly NodePort[], spec: PortListSpec): NodePort[] {
  return ports.filter((p) => p.role === spec.role);
}

/** The ports after an add: the new one is lettered by how many of its role came before (A, B, ...). */
export function withAddedPort(ports: readonly NodePort[], nodeId: string, spec: PortListSpec, now: number = Date.now()): NodePort[] {
  const before = listedPorts(ports, spec).length;
  const name = `${spec.prefix} ${String.fromCharCode(65 + before)}`;
  return [...ports, { id: newPortId(nodeId, ports.length, now), name, role: spec.role }];
}

export function withRenamedPort(ports: readonly NodePort[], portId: string, name: string): NodePort[] {
  return ports.map((p) => (p.id === portId ? { ...p, name } : p));
}

/** The ports after a removal, or null while the list is at its minimum. */
export function withoutPort(ports: readonly NodePort[], portId: string, spec: PortListSpec): NodePort[] | null {
  if (listedPorts(ports, spec).length <= MIN_LISTED_PORTS) return null;
  return ports.filter((p) => p.id !== portId);
}
