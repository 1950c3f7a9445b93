/**
 * Recognition of workflow exports from n8n, Flowise and Dify. They are not mapped node by node: the export is
 * reduced to a neutral summary of its nodes and edges that the assistant converts. Credentials found in the
 * export are replaced by "[redacted]" while the summary is built (foreign-redaction.logic), so they never reach a
 * prompt or a view.
 */
import { parse as parseYaml } from 'yaml';
import { redactSecrets, redactSecretsInText } from './foreign-redaction.logic';

export type ForeignSource = 'n8n' | 'flowise' | 'dify';

export const FOREIGN_SOURCE_NAMES: Readonly<Record<ForeignSource, string>> = { n8n: 'n8n', flowise: 'Flowise', dify: 'Dify' };

export interface ForeignNode {
  id: string;
  type: string;
  name: string;
  /** The node's settings as compact JSON, at most 600 characters and "…"; absent when there are none. */
  parameters?: string;
}

export interface ForeignEdge {
  from: string;
  to: string;
  label?: string;
}

export interface ForeignWorkflowSummary {
  source: ForeignSource;
  name?: string;
  nodes: ForeignNode[];
  edges: ForeignEdge[];
}

/** Longest parameter text kept per node. */
export const FOREIGN_PARAMETERS_LIMIT = 600;

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
/** A text that is not empty, for the "else" chains of the field rules. */
const nonEmpty = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/** The settings object as compact JSON (redacted), cut to 600 characters plus "…"; undefined when empty. */
export function parametersText(value: unknown): string | undefined {
  if (!isObject(value) || Object.keys(value).length === 0) return undefined;
  let text: string;
  try {
    text = JSON.stringify(redactSecrets(value));
  } catch {
    return undefined;
  }
  return text.length > FOREIGN_PARAMETERS_LIMIT ? `${text.slice(0, FOREIGN_PARAMETERS_LIMIT)}…` : text;
}

function node(id: string, type: string, name: string, settings: unknown): ForeignNode {
  const out: ForeignNode = { id: redactSecretsInText(id), type: redactSecretsInText(type), name: redactSecretsInText(name) };
  const parameters = parametersText(settings);
  if (parameters !== undefined) out.parameters = parameters;
  return out;
}

function detectN8n(root: Json): ForeignWorkflowSummary | undefined {
  const nodes = root['nodes'];
  if (!Array.isArray(nodes) || nodes.length === 0) return undefined;
  if (!nodes.every((n) => isObject(n) && typeof n['type'] === 'string')) return undefined;
  if (!nodes.some((n) => ((n as Json)['type'] as string).includes('n8n'))) return undefined;
  const connections = root['connections'];
  if (!isObject(connections)) return undefined;
  const summary: ForeignWorkflowSummary = {
    source: 'n8n',
    nodes: (nodes as Json[]).map((n, i) =>
      node(
        nonEmpty(n['name']) ?? nonEmpty(n['id']) ?? `node-${i}`,
        n['type'] as string,
        nonEmpty(n['name']) ?? `Node ${i + 1}`,
        n['parameters'],
      ),
    ),
    edges: [],
  };
  for (const [sourceName, outputs] of Object.entries(connections)) {
    if (!isObject(outputs)) continue;
    for (const [outputType, byIndex] of Object.entries(outputs)) {
      if (!Array.isArray(byIndex)) continue;
      byIndex.forEach((targets, index) => {
        if (!Array.isArray(targets)) return;
        for (const target of targets) {
          if (!isObject(target) || typeof target['node'] !== 'string') continue;
          const label = byIndex.length > 1 ? `${outputType} output ${index}` : outputType !== 'main' ? outputType : undefined;
          const edge: ForeignEdge = { from: redactSecretsInText(sourceName), to: redactSecretsInText(target['node']) };
          if (label !== undefined) edge.label = label;
          summary.edges.push(edge);
        }
      });
    }
  }
  const name = str(root['name']);
  if (name !== undefined) summary.name = redactSecretsInText(name);
  return summary;
}

/** The branch an edge leaves from, as a label; undefined for a node's one plain output. */
type BranchOf = (edge: Json & { source: string }) => string | undefined;

/** Edges with text `source` and `target`, each labelled with the branch it leaves from. */
function branchEdges(edges: unknown[], branchOf: BranchOf): ForeignEdge[] {
  return edges
    .filter(
      (e): e is Json & { source: string; target: string } =>
        isObject(e) && typeof e['source'] === 'string' && typeof e['target'] === 'string',
    )
    .map((e) => {
      const edge: ForeignEdge = { from: redactSecretsInText(e.source), to: redactSecretsInText(e.target) };
      const label = branchOf(e);
      if (label !== undefined) edge.label = redactSecretsInText(label);
      return edge;
    });
}

/** A numbered output reads as n8n's do ("output 1"); a named one keeps its name ("returnTrue"). */
const outputLabel = (name: string): string => (/^\d+$/.test(name) ? `output ${name}` : name);

/**
 * Flowise: the edge's own label, else the output named in its source handle ("<node>-output-<name>-<types>"),
 * unless that output carries the node's own name, which is how Flowise names a node's one plain output.
 */
function flowiseBranch(nodeNames: ReadonlyMap<string, string>): BranchOf {
  return (edge) => {
    const data = isObject(edge['data']) ? edge['data'] : {};
    const own = nonEmpty(data['edgeLabel']) ?? nonEmpty(data['label']) ?? nonEmpty(edge['label']);
    if (own !== undefined) return outputLabel(own);
    const handle = nonEmpty(edge['sourceHandle']);
    if (handle === undefined) return undefined;
    const prefix = `${edge.source}-output-`;
    const name = handle.startsWith(prefix) ? handle.slice(prefix.length).split('-')[0] : handle;
    if (name === '' || name === nodeNames.get(edge.source)) return undefined;
    return outputLabel(name);
  };
}

/** Dify: the source handle ("true", "false", a case or class id), unless it is the plain "source" output. */
const difyBranch: BranchOf = (edge) => {
  const handle = nonEmpty(edge['sourceHandle']);
  return handle === undefined || handle === 'source' ? undefined : handle;
};

function detectFlowise(root: Json): ForeignWorkflowSummary | undefined {
  const nodes = root['nodes'];
  const edges = root['edges'];
  if (!Array.isArray(nodes) || !Array.isArray(edges) || nodes.length === 0) return undefined;
  if (!nodes.every((n) => isObject(n) && isObject(n['data']))) return undefined;
  const nodeNames = new Map<string, string>();
  for (const n of nodes as Json[]) {
    const id = nonEmpty(n['id']);
    const name = nonEmpty((n['data'] as Json)['name']);
    if (id !== undefined && name !== undefined) nodeNames.set(id, name);
  }
  return {
    source: 'flowise',
    nodes: (nodes as Json[]).map((n, i) => {
      const data = n['data'] as Json;
      return node(
        nonEmpty(n['id']) ?? `node-${i}`,
        nonEmpty(data['name']) ?? nonEmpty(data['type']) ?? 'unknown',
        nonEmpty(data['label']) ?? nonEmpty(data['name']) ?? `Node ${i + 1}`,
        data['inputs'],
      );
    }),
    edges: branchEdges(edges, flowiseBranch(nodeNames)),
  };
}

function detectDify(root: Json): ForeignWorkflowSummary | undefined {
  const workflow = root['workflow'];
  const graph = isObject(workflow) ? workflow['graph'] : undefined;
  if (!isObject(graph)) return undefined;
  const nodes = graph['nodes'];
  const edges = graph['edges'];
  if (!Array.isArray(nodes) || nodes.length === 0 || !Array.isArray(edges)) return undefined;
  const summary: ForeignWorkflowSummary = {
    source: 'dify',
    nodes: nodes.map((raw, i) => {
      const n = isObject(raw) ? raw : {};
      const data = isObject(n['data']) ? n['data'] : {};
      return node(
        nonEmpty(n['id']) ?? `node-${i}`,
        nonEmpty(data['type']) ?? 'unknown',
        nonEmpty(data['title']) ?? nonEmpty(data['type']) ?? `Node ${i + 1}`,
        n['data'],
      );
    }),
    edges: branchEdges(edges, difyBranch),
  };
  const app = root['app'];
  const name = isObject(app) ? str(app['name']) : undefined;
  if (name !== undefined) summary.name = redactSecretsInText(name);
  return summary;
}

/** Dify writes its exports as YAML: a top-level "workflow:" with a "graph:" under it. */
const DIFY_YAML_HINT = /^workflow[ \t]*:[ \t]*$[\s\S]*^[ \t]+graph[ \t]*:/m;

function parseDifyYaml(text: string): Json | undefined {
  if (!DIFY_YAML_HINT.test(text)) return undefined;
  try {
    // The library's alias limit keeps a crafted text from expanding without bound.
    const root: unknown = parseYaml(text, { prettyErrors: false });
    return isObject(root) ? root : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The summary of an n8n, Flowise or Dify export, or undefined. A text that starts with "{" must parse as a JSON
 * object; the formats are tried in that order and the first match wins. Dify also writes YAML, so any other text
 * (but one starting with "[") is read as YAML and checked for Dify's shape alone.
 */
export function detectWorkflowExport(text: string): ForeignWorkflowSummary | undefined {
  if (typeof text !== 'string') return undefined;
  const trimmed = text.trim();
  if (!trimmed.startsWith('{')) {
    if (trimmed.startsWith('[')) return undefined;
    const root = parseDifyYaml(trimmed);
    return root ? detectDify(root) : undefined;
  }
  let root: unknown;
  try {
    root = JSON.parse(trimmed);
  } catch {
    return undefined;
  }
  if (!isObject(root)) return undefined;
  return detectN8n(root) ?? detectFlowise(root) ?? detectDify(root);
}

/** The summary as the conversion task's text, line by line. */
export function foreignSummaryText(summary: ForeignWorkflowSummary): string {
  const lines = [`Source tool: ${summary.source}`];
  if (summary.name !== undefined) lines.push(`Workflow name: "${summary.name}"`);
  lines.push('', 'Nodes:');
  for (const n of summary.nodes) {
    lines.push(`- id=${n.id} type=${n.type} name="${n.name}"${n.parameters !== undefined ? ` params=${n.parameters}` : ''}`);
  }
  lines.push('', 'Edges:');
  if (summary.edges.length === 0) lines.push('(none)');
  for (const e of summary.edges) lines.push(`- ${e.from} -> ${e.to}${e.label !== undefined ? ` [${e.label}]` : ''}`);
  return lines.join('\n');
}

/** The label of the conversion task: "Import from n8n: "Name" (3 nodes)". */
export function foreignTaskLabel(summary: ForeignWorkflowSummary): string {
  const source = FOREIGN_SOURCE_NAMES[summary.source];
  const name = summary.name !== undefined ? `: "${summary.name}"` : '';
  return `Import from ${source}${name} (${summary.nodes.length} nodes)`;
}

/** What an opened file turned out to be: "The file "<path>" is an n8n workflow export, not a Zelkor workflow." */
export function foreignFileText(path: string, summary: ForeignWorkflowSummary): string {
  const source = FOREIGN_SOURCE_NAMES[summary.source];
  return `The file "${path}" is ${summary.source === 'n8n' ? 'an' : 'a'} ${source} workflow export, not a Zelkor workflow.`;
}

/** The request of the conversion task. */
export function foreignTaskRequest(summary: ForeignWorkflowSummary): string {
  return `Convert this ${FOREIGN_SOURCE_NAMES[summary.source]} workflow to a Zelkor workflow:\n\n${foreignSummaryText(summary)}`;
}
