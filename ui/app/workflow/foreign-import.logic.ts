/**
 * Recognition of workflow exports from n8n, Flowise and Dify. They are not mapped node by node: the export is
 * reduced to a neutral summary of its nodes and edges that the assistant converts. Credentials found in the
 * export are replaced by "[redacted]" while the summary is built (foreign-redaction.logic), so they never reach a
 * prompt or a view.
 */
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
      node(nonEmpty(n['name']) ?? nonEmpty(n['id']) ?? `node-${i}`, n['type'] as string, nonEmpty(n['name']) ?? `Node ${i + 1}`, n['parameters']),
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

function plainEdges(edges: unknown[]): ForeignEdge[] {
  return edges
    .filter((e): e is Json => isObject(e) && typeof e['source'] === 'string' && typeof e['target'] === 'string')
    .map((e) => ({ from: redactSecretsInText(e['source'] as string), to: redactSecretsInText(e['target'] as string) }));
}

function detectFlowise(root: Json): ForeignWorkflowSummary | undefined {
  const nodes = root['nodes'];
  const edges = root['edges'];
  if (!Array.isArray(nodes) || !Array.isArray(edges) || nodes.length === 0) return undefined;
  if (!nodes.every((n) => isObject(n) && isObject(n['data']))) return undefined;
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
    edges: plainEdges(edges),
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
    edges: plainEdges(edges),
  };
  const app = root['app'];
  const name = isObject(app) ? str(app['name']) : undefined;
  if (name !== undefined) summary.name = redactSecretsInText(name);
  return summary;
}

/**
 * The summary of an n8n, Flowise or Dify export, or undefined: the trimmed text must start with "{" and parse
 * as a JSON object; the formats are tried in that order and the first match wins.
 */
export function detectWorkflowExport(text: string): ForeignWorkflowSummary | undefined {
  if (typeof text !== 'string') return undefined;
  const trimmed = text.trim();
  if (!trimmed.startsWith('{')) return undefined;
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

/** The request of the conversion task. */
export function foreignTaskRequest(summary: ForeignWorkflowSummary): string {
  return `Convert this ${FOREIGN_SOURCE_NAMES[summary.source]} workflow to a Zelkor workflow:\n\n${foreignSummaryText(summary)}`;
}
