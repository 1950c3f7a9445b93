import { httpToolDefinition, type ToolListingEntry } from '../../tools/logic';
import type { GraphConnection, NodePort, WorkflowGraph, WorkflowNode } from '../../workflow/logic';
import { startWorkflowRun, type RunEngineOptions } from '../run-engine';
import type { RunEvent } from '../run-events';
import { ScriptedModelStream, type ModelScript } from './scripted-model';

export function node(
  id: string,
  kind: string,
  roles: [string, NodePort['role']][],
  data: Record<string, unknown> = {},
  description?: string,
): WorkflowNode {
  return {
    id,
    name: id,
    kind,
    category: kind === 'agent' ? 'agent' : kind.endsWith('-tool') ? 'tool' : 'flow',
    icon: 'ti-circle',
    position: { x: 0, y: 0 },
    ports: roles.map(([name, role]) => ({ id: `${id}.${name}`, name, role })),
    data,
    ...(description ? { description } : {}),
  } as WorkflowNode;
}

export const link = (id: string, from: string, to: string, kind: GraphConnection['kind'] = 'handoff'): GraphConnection => ({
  id,
  outputId: `${from}-out`,
  inputId: `${to}-in`,
  kind,
});

/** Trigger → agent "A" (in, out, error, tools), with tool nodes on its tools port and optional hand-off targets. */
export function agentGraph(data: Record<string, unknown>, tools: WorkflowNode[] = [], targets: string[] = []): WorkflowGraph {
  const nodes = [
    node('t', 'manual-trigger', [['out', 'message-out']]),
    node(
      'A',
      'agent',
      [
        ['in', 'message-in'],
        ['out', 'message-out'],
        ['error', 'message-out'],
        ['tools', 'tools'],
      ],
      data,
    ),
    ...tools,
    ...targets.map((name) =>
      node(name, 'parallel', [
        ['in', 'message-in'],
        ['out', 'message-out'],
      ]),
    ),
  ];
  const connections = [
    link('c0', 't.out', 'A.in'),
    ...tools.map((tool, i) => link(`ct${i}`, 'A.tools', `${tool.id}.tools`, 'tool-link')),
    ...targets.map((name, i) => link(`ch${i}`, 'A.out', `${name}.in`)),
  ];
  return { nodes, connections };
}

export const httpTool = (id: string, description?: string) =>
  node(id, 'http-tool', [['tools', 'tools']], { method: 'GET', url: `http://127.0.0.1/${id}` }, description);

/** A tool host whose calls answer from a table by native name; a function entry may throw. */
export function toolHost(answers: Record<string, string | (() => string)>) {
  const calls: { nodeId: string; nativeName: string; argumentsJson: string; hasAddSecrets: boolean }[] = [];
  return {
    calls,
    listTools: async (n: WorkflowNode): Promise<ToolListingEntry[]> => {
      const definition = httpToolDefinition(n);
      return [{ definition, nativeName: definition.name }];
    },
    callTool: async (n: WorkflowNode, nativeName: string, argumentsJson: string, options?: { addSecrets?: unknown }) => {
      calls.push({ nodeId: n.id, nativeName, argumentsJson, hasAddSecrets: typeof options?.addSecrets === 'function' });
      const answer = answers[nativeName];
      if (answer === undefined) throw new Error(`no answer for ${nativeName}`);
      return typeof answer === 'function' ? answer() : answer;
    },
  };
}

export const DEFAULT_MODEL = { provider: 'ollama' as const, model: 'llama3.2', temperature: 0.5 };

export async function runAgent(graph: WorkflowGraph, scripts: ModelScript[], input = '', extra: Partial<RunEngineOptions> = {}) {
  const model = new ScriptedModelStream(scripts);
  const events: RunEvent[] = [];
  const handle = startWorkflowRun({
    runId: 'r',
    graph,
    input,
    emit: (e) => events.push(e),
    model,
    defaultModel: DEFAULT_MODEL,
    ...extra,
  });
  await handle.done;
  return { model, events, ...outcome(events) };
}

export function outcome(events: RunEvent[]) {
  return {
    output: events.find((e) => e.type === 'node-completed' && e.nodeId === 'A')?.['output'] as string | undefined,
    error: events.find((e) => e.type === 'node-failed' && e.nodeId === 'A')?.['error'] as string | undefined,
    last: events.at(-1)!,
  };
}

/** The agent's events, without the run frame and with times left out, as [type, fields] pairs. */
export function agentEvents(events: RunEvent[], types: string[]) {
  return events
    .filter((e) => e.nodeId === 'A' && types.includes(e.type))
    .map(({ type, runId: _r, at: _a, nodeId: _n, nodeName: _m, ...rest }) => [type, rest]);
}
