// The generated 2,000-node / 2,500-wire graph the benchmarks share: a grid of nodes with three ports each and
// hand-offs that skip around the grid. Each node's kind and data come from the caller.
import type { WorkflowGraph, WorkflowNode } from '../ui/app/workflow/workflow.model';

export function generatedGraph(
  nodeCount = 2000,
  edgeCount = 2500,
  content: (i: number) => Pick<WorkflowNode, 'kind' | 'category' | 'icon' | 'data'> = () => ({
    kind: 'agent',
    category: 'agent',
    icon: 'ti ti-robot',
    data: { prompt: '# Role\nYou are a helpful agent.\n\n# Task\n{{input}}\n'.repeat(4), model: 'claude-sonnet-4', temperature: 0.7 },
  }),
): WorkflowGraph {
  const nodes: WorkflowNode[] = Array.from({ length: nodeCount }, (_, i) => ({
    id: `node-${i}`,
    name: `Step ${i}`,
    ...content(i),
    position: { x: (i % 45) * 280, y: Math.floor(i / 45) * 180 },
    ports: ['Task', 'Result', 'Tools'].map((name, j) => ({
      id: `node-${i}-p${j}`,
      name,
      role: (['message-in', 'message-out', 'tools'] as const)[j]!,
    })),
    description: 'A generated step.',
  }));
  const connections = Array.from({ length: edgeCount }, (_, k) => ({
    id: `conn-${k}`,
    outputId: `node-${k % nodeCount}-p1-out`,
    inputId: `node-${(k * 7 + 1) % nodeCount}-p0-in`,
    kind: 'handoff' as const,
  }));
  return { nodes, connections };
}
