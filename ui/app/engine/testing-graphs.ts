import type { GraphConnection, NodePort, WorkflowGraph, WorkflowNode } from '../workflow/logic';

/** Small graphs for engine tests: nodes with one input and the named outputs, wired by name. */
export class GraphBuilder {
  private readonly nodes: WorkflowNode[] = [];
  private readonly connections: GraphConnection[] = [];

  node(id: string, kind: string, options: { outs?: string[]; ins?: string[]; data?: Record<string, unknown> } = {}): this {
    const ports: NodePort[] = [];
    for (const name of options.ins ?? (kind.endsWith('-trigger') ? [] : ['in'])) {
      ports.push({ id: `${id}.${name}`, name, role: 'message-in' } as NodePort);
    }
    for (const name of options.outs ?? ['out']) ports.push({ id: `${id}.${name}`, name, role: 'message-out' } as NodePort);
    this.nodes.push({
      id,
      name: id,
      kind,
      category: kind.endsWith('-trigger') ? 'trigger' : 'flow',
      icon: 'ti-circle',
      position: { x: 0, y: 0 },
      ports,
      data: options.data ?? {},
    } as WorkflowNode);
    return this;
  }

  /** Wires "a.out" to "b.in" (port names after the dot; defaults out/in). */
  wire(from: string, to: string): this {
    const [fromNode, fromPort = 'out'] = from.split(':');
    const [toNode, toPort = 'in'] = to.split(':');
    this.connections.push({
      id: `c${this.connections.length + 1}`,
      outputId: `${fromNode}.${fromPort}-out`,
      inputId: `${toNode}.${toPort}-in`,
      kind: 'handoff',
    } as GraphConnection);
    return this;
  }

  build(): WorkflowGraph {
    return { nodes: [...this.nodes], connections: [...this.connections] };
  }
}
