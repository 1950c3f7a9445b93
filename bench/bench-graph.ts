import type { WorkflowGraph, WorkflowNode } from '../ui/app/workflow/workflow.model';

/** The benchmarks' 2,000-node graph: agents with long prompts in 45 columns, and 2,500 hand-offs. */
export function benchGraph(count = 2000, wires = 2500): WorkflowGraph {
  const nodes: WorkflowNode[] = Array.from({ length: count }, (_, i) => ({
    id: `node-${i}`,
    name: `Step ${i}`,
    kind: 'agent',
    category: 'agent',
    icon: 'ti ti-robot',
    position: { x: (i % 45) * 280, y: Math.floor(i / 45) * 180 },
    ports: ['Task', 'Result', 'Tools'].map((name, j) => ({
      id: `node-${i}-p${j}`,
      name,
      role: (['message-in', 'message-out', 'tools'] as const)[j]!,
    })),
    data: { prompt: '# Role\nYou are a helpful agent.\n\n# Task\n{{input}}\n'.repeat(4), model: 'claude-sonnet-4', temperature: 0.7 },
    description: 'A generated agent.',
  }));
  const connections = Array.from({ length: wires }, (_, k) => ({
    id: `conn-${k}`,
    outputId: `node-${k % count}-p1-out`,
    inputId: `node-${(k * 7 + 1) % count}-p0-in`,
    kind: 'handoff' as const,
  }));
  return { nodes, connections };
}
