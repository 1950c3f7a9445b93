/**
 * The one shape check for a `WorkflowSpec` that arrives from outside: a file, a paste, another tool's import, a
 * bundle, a cloud payload. A bad value is refused with one clear sentence about the first problem found, and
 * nothing is changed, so the caller can report it and keep what it had.
 */
import {
  CONNECTION_KINDS,
  NODE_CATEGORIES,
  NODE_KINDS,
  PORT_ROLES,
  WORKFLOW_SCHEMA_VERSION,
  type WorkflowGraph,
  type WorkflowSpec,
} from './workflow.model';

/** Result of a shape check. */
export type SpecShapeResult = { ok: true; spec: WorkflowSpec } | { ok: false; message: string };

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function quote(value: unknown): string {
  if (typeof value === 'string') return `"${value.length > 60 ? `${value.slice(0, 60)}…` : value}"`;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

class ShapeError extends Error {}

function fail(message: string): never {
  throw new ShapeError(message);
}

function optionalString(obj: Json, key: string, where: string): void {
  if (obj[key] !== undefined && typeof obj[key] !== 'string') fail(`${where} has a ${key} that is not text.`);
}

function checkGraph(graph: unknown, where: string): void {
  if (!isObject(graph)) fail(`${where} has no graph.`);
  if (!Array.isArray(graph['nodes'])) fail(`${where} has a graph without a list of nodes.`);
  if (!Array.isArray(graph['connections'])) fail(`${where} has a graph without a list of connections.`);
  const nodeIds = new Set<string>();
  const portIds = new Set<string>();
  (graph['nodes'] as unknown[]).forEach((node, i) => {
    const at = `Node ${i + 1} of ${where.toLowerCase()}`;
    if (!isObject(node)) fail(`${at} is not an object.`);
    if (typeof node['id'] !== 'string' || node['id'] === '') fail(`${at} has no id.`);
    const label = `Node ${quote(node['id'])} of ${where.toLowerCase()}`;
    if (nodeIds.has(node['id'])) fail(`${label} appears more than once.`);
    nodeIds.add(node['id']);
    if (typeof node['name'] !== 'string') fail(`${label} has no name.`);
    if (!(NODE_KINDS as readonly unknown[]).includes(node['kind'])) fail(`${label} has the unknown kind ${quote(node['kind'])}.`);
    if (!(NODE_CATEGORIES as readonly unknown[]).includes(node['category'])) {
      fail(`${label} has the unknown category ${quote(node['category'])}.`);
    }
    if (typeof node['icon'] !== 'string') fail(`${label} has no icon.`);
    const pos = node['position'];
    if (!isObject(pos) || !Number.isFinite(pos['x']) || !Number.isFinite(pos['y'])) {
      fail(`${label} has no position with numeric x and y.`);
    }
    if (!Array.isArray(node['ports'])) fail(`${label} has no list of ports.`);
    (node['ports'] as unknown[]).forEach((port, j) => {
      if (!isObject(port)) fail(`Port ${j + 1} of ${label.charAt(0).toLowerCase()}${label.slice(1)} is not an object.`);
      if (typeof port['id'] !== 'string' || port['id'] === '') fail(`Port ${j + 1} of node ${quote(node['id'])} has no id.`);
      if (portIds.has(port['id'])) fail(`The port id ${quote(port['id'])} is used more than once in ${where.toLowerCase()}.`);
      portIds.add(port['id']);
      if (typeof port['name'] !== 'string') fail(`Port ${quote(port['id'])} has no name.`);
      if (!(PORT_ROLES as readonly unknown[]).includes(port['role'])) {
        fail(`Port ${quote(port['id'])} has the unknown role ${quote(port['role'])}.`);
      }
    });
    if (!isObject(node['data'])) fail(`${label} has no data object.`);
    optionalString(node, 'description', label);
  });
  const connectionIds = new Set<string>();
  (graph['connections'] as unknown[]).forEach((conn, i) => {
    const at = `Connection ${i + 1} of ${where.toLowerCase()}`;
    if (!isObject(conn)) fail(`${at} is not an object.`);
    if (typeof conn['id'] !== 'string' || conn['id'] === '') fail(`${at} has no id.`);
    if (connectionIds.has(conn['id'])) fail(`The connection id ${quote(conn['id'])} is used more than once in ${where.toLowerCase()}.`);
    connectionIds.add(conn['id']);
    if (typeof conn['outputId'] !== 'string' || typeof conn['inputId'] !== 'string') {
      fail(`Connection ${quote(conn['id'])} lacks its outputId or inputId.`);
    }
    if (!(CONNECTION_KINDS as readonly unknown[]).includes(conn['kind'])) {
      fail(`Connection ${quote(conn['id'])} has the unknown kind ${quote(conn['kind'])}.`);
    }
    optionalString(conn, 'label', `Connection ${quote(conn['id'])}`);
  });
}

function checkSettings(settings: unknown, where: string): void {
  if (settings === undefined) return;
  if (!isObject(settings)) fail(`${where} has settings that are not an object.`);
  const timeout = settings['timeoutMinutes'];
  if (timeout !== undefined && timeout !== null && !(typeof timeout === 'number' && Number.isFinite(timeout))) {
    fail(`${where} has a run time limit that is not a number.`);
  }
  const vars = settings['variables'];
  if (vars !== undefined && vars !== null && !Array.isArray(vars)) fail(`${where} has variables that are not a list.`);
  for (const key of ['retention', 'notifications']) {
    const v = settings[key];
    if (v !== undefined && v !== null && !isObject(v)) fail(`${where} has ${key} settings that are not an object.`);
  }
}

function checkSpec(value: unknown): void {
  if (!isObject(value)) fail('This is not a workflow: a workflow file holds one JSON object.');
  const version = value['version'];
  if (version !== undefined && version !== WORKFLOW_SCHEMA_VERSION) {
    fail(`This workflow uses format ${quote(version)}; this version of the studio reads format ${WORKFLOW_SCHEMA_VERSION}.`);
  }
  optionalString(value, 'id', 'The workflow');
  optionalString(value, 'name', 'The workflow');
  optionalString(value, 'description', 'The workflow');
  optionalString(value, 'savedAt', 'The workflow');
  checkGraph(value['graph'], 'The workflow');
  checkSettings(value['settings'], 'The workflow');
  const subs = value['subWorkflows'];
  if (subs === undefined) return;
  if (!isObject(subs)) fail('The workflow has sub-workflows that are not a map of workflows.');
  for (const [key, sub] of Object.entries(subs)) {
    const where = `The sub-workflow ${quote(key)}`;
    if (!isObject(sub)) fail(`${where} is not an object.`);
    optionalString(sub, 'id', where);
    optionalString(sub, 'name', where);
    checkGraph(sub['graph'], where);
    checkSettings(sub['settings'], where);
  }
}

/**
 * Checks that a value has the shape of a `WorkflowSpec`: an object of format 1 (or without a format), text
 * fields where text belongs, a graph whose nodes (known kind and category, position, ports with known roles,
 * a data object) and connections (endpoints and a known kind) are complete and whose ids are unique, and
 * settings and sub-workflows of the right types. Missing `id`, `name` and `savedAt` are left for the caller to
 * fill. The value is returned unchanged when it passes.
 */
export function checkWorkflowSpecShape(value: unknown): SpecShapeResult {
  try {
    checkSpec(value);
    return { ok: true, spec: value as WorkflowSpec };
  } catch (e) {
    if (e instanceof ShapeError) return { ok: false, message: e.message };
    throw e;
  }
}

/** Whether a value has the shape of a `WorkflowGraph` (used for graphs carried inside other records). */
export function checkWorkflowGraphShape(value: unknown): { ok: true; graph: WorkflowGraph } | { ok: false; message: string } {
  try {
    checkGraph(value, 'The workflow');
    return { ok: true, graph: value as WorkflowGraph };
  } catch (e) {
    if (e instanceof ShapeError) return { ok: false, message: e.message };
    throw e;
  }
}

/** Parses JSON text and checks it with `checkWorkflowSpecShape`; invalid JSON is refused with the parser's reason. */
export function parseWorkflowSpecText(text: string): SpecShapeResult {
  if (typeof text !== 'string' || text.trim() === '') return { ok: false, message: 'The workflow file is empty.' };
  let value: unknown;
  try {
    value = JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
  } catch (e) {
    return { ok: false, message: `The workflow file is not valid JSON: ${(e as Error).message}` };
  }
  return checkWorkflowSpecShape(value);
}
