import { Injectable, inject } from '@angular/core';
import type { NodePosition, WorkflowGraph } from '../workflow';
import { AiEditSession } from './ai-edit-session.service';
import { GraphActionsService } from './graph-actions.service';
import { PlacementGrid, carriesPrompt } from './graph-actions.logic';
import { failure, success, type ActionArgs, type StudioAction } from './studio-actions.logic';

/** Argument texts count only when they are non-empty strings. */
const text = (args: ActionArgs, key: string): string | undefined => {
  const v = args[key];
  return typeof v === 'string' && v !== '' ? v : undefined;
};

/** What the builder-level canvas writes have in common. */
const BUILDER_EDIT = { surface: 'graph', access: 'write', risk: 'silent', minLevel: 'builder', graphEdit: true } as const;

/** The six canvas actions, on the graph router; new nodes go on a grid to the right of the graph. */
@Injectable({ providedIn: 'root' })
export class GraphActionSet {
  private readonly router = inject(GraphActionsService);
  private readonly session = inject(AiEditSession);
  private readonly grid = new PlacementGrid();

  beginPlacement(graph: WorkflowGraph): void {
    this.grid.begin(graph);
  }

  nextPosition(): NodePosition {
    return this.grid.next();
  }

  /** A node's name, else the id itself, else "a node". */
  private nameOf(id: string | undefined): string {
    if (id === undefined) return 'a node';
    const state = this.router.getWorkflowState();
    return (state.ok && state.value.nodes.find((n) => n.id === id)?.name) || id;
  }

  private findNode(id: string) {
    const state = this.router.getWorkflowState();
    return state.ok ? state.value.nodes.find((n) => n.id === id) : undefined;
  }

  actions(): StudioAction[] {
    const string = (description: string, required = false) => ({ type: 'string' as const, description, ...(required ? { required } : {}) });
    return [
      {
        id: 'graph_read_state',
        label: 'Inspect the canvas',
        description: 'Returns every node (id, kind, name, ports) and connection of the canvas.',
        surface: 'graph',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Inspecting the canvas',
        run: () => {
          const state = this.router.getWorkflowState();
          if (!state.ok) return failure(state.error);
          return success({
            nodes: state.value.nodes.map((n) => ({
              id: n.id,
              kind: n.kind,
              name: n.name,
              ports: n.ports.map((p) => ({ name: p.name, role: p.role })),
            })),
            connections: state.value.connections.map((c) => ({ id: c.id, kind: c.kind, outputId: c.outputId, inputId: c.inputId })),
          });
        },
      },
      {
        id: 'graph_add_node',
        label: 'Add a node',
        description: 'Adds a node from a node catalog type id, optionally named and with a prompt (agents only). Returns the new node id.',
        ...BUILDER_EDIT,
        params: {
          type: string('Catalog type id, from the list of available node types.', true),
          name: string('Display name.'),
          prompt: string('Markdown system prompt (agents only).'),
        },
        activity: (a) => `Adding ${text(a, 'name') ?? text(a, 'type') ?? 'a node'}`,
        run: (a) => {
          const type = text(a, 'type');
          if (!type) return failure('Missing the catalog type id.');
          const added = this.router.addNode(type, this.grid.next());
          if (!added.ok) return failure(added.error || 'Failed to add the node.');
          let node = added.value;
          const name = text(a, 'name');
          const prompt = text(a, 'prompt');
          const patch: Partial<typeof node> = {};
          if (name) patch.name = name;
          if (prompt && carriesPrompt(node)) patch.data = { ...node.data, prompt };
          if (Object.keys(patch).length > 0) {
            const updated = this.router.updateNode(node.id, patch);
            if (updated.ok) node = updated.value;
          }
          this.session.record(`Added ${node.name} (${type})`);
          return success({ nodeId: node.id, name: node.name }, { revertable: true });
        },
      },
      {
        id: 'graph_update_node',
        label: 'Update a node',
        description: 'Renames a node and/or replaces its prompt.',
        surface: 'graph',
        access: 'write',
        risk: 'silent',
        minLevel: 'editor',
        graphEdit: true,
        params: { nodeId: string('Id of the node.', true), name: string('New display name.'), prompt: string('New Markdown prompt.') },
        activity: (a) => `Updating ${text(a, 'name') ?? text(a, 'nodeId') ?? 'a node'}`,
        run: (a) => {
          const nodeId = text(a, 'nodeId');
          if (!nodeId) return failure('Missing the node id.');
          const node = this.findNode(nodeId);
          if (!node) return failure(`Node '${nodeId}' not found.`);
          const name = text(a, 'name');
          const prompt = text(a, 'prompt');
          if (prompt && !carriesPrompt(node)) return failure(`Nodes of kind '${node.kind}' do not carry a prompt.`);
          if (!name && !prompt) return failure('Nothing to update: pass name or prompt.');
          const updated = this.router.updateNode(nodeId, {
            ...(name ? { name } : {}),
            ...(prompt ? { data: { ...node.data, prompt } } : {}),
          });
          if (!updated.ok) return failure(updated.error || 'Failed to update the node.');
          this.session.record(`Updated ${updated.value.name}`);
          return success({ nodeId, name: updated.value.name }, { revertable: true });
        },
      },
      {
        id: 'graph_remove_node',
        label: 'Remove a node',
        description: 'Removes a node and every connection touching it.',
        surface: 'graph',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        graphEdit: true,
        params: { nodeId: string('Id of the node.', true) },
        activity: (a) => `Removing ${this.nameOf(text(a, 'nodeId'))}`,
        confirmSummary: (a) => `Remove "${this.nameOf(text(a, 'nodeId'))}" and its connections from the canvas?`,
        run: (a) => {
          const nodeId = text(a, 'nodeId');
          if (!nodeId) return failure('Missing the node id.');
          const name = this.findNode(nodeId)?.name;
          const removed = this.router.removeNode(nodeId);
          if (!removed.ok) return failure(removed.error || 'Failed to remove the node.');
          this.session.record(`Removed ${name || nodeId}`);
          return success({ nodeId }, { revertable: true });
        },
      },
      {
        id: 'graph_connect_nodes',
        label: 'Connect two nodes',
        description:
          'Connects two nodes, choosing the ports; hand-off or tool link follows from the kinds. Port names are needed only for multi-port flow nodes; a named missing port on a router, parallel or aggregator is created.',
        ...BUILDER_EDIT,
        params: {
          sourceNodeId: string('Id of the source node.', true),
          targetNodeId: string('Id of the target node.', true),
          sourcePort: string('Source port name (router routes, parallel branches).'),
          targetPort: string('Target port name (aggregator inputs).'),
        },
        activity: (a) => `Connecting ${this.nameOf(text(a, 'sourceNodeId'))} to ${this.nameOf(text(a, 'targetNodeId'))}`,
        run: (a) => {
          const source = text(a, 'sourceNodeId');
          const target = text(a, 'targetNodeId');
          if (!source || !target) return failure('Missing sourceNodeId or targetNodeId.');
          const connected = this.router.connectNodes(source, target, text(a, 'sourcePort'), text(a, 'targetPort'));
          if (!connected.ok) return failure(connected.error || 'Failed to connect the nodes.');
          this.session.record(`Connected ${this.nameOf(source)} to ${this.nameOf(target)}`);
          return success({ connectionId: connected.value }, { revertable: true });
        },
      },
      {
        id: 'graph_remove_connection',
        label: 'Remove a connection',
        description: 'Removes a connection by id.',
        ...BUILDER_EDIT,
        params: { connectionId: string('Id of the connection.', true) },
        activity: () => 'Removing a connection',
        run: (a) => {
          const id = text(a, 'connectionId');
          if (!id) return failure('Missing the connection id.');
          const removed = this.router.removeConnection(id);
          if (!removed.ok) return failure(removed.error || 'Failed to remove the connection.');
          this.session.record(`Removed connection ${id}`);
          return success({ connectionId: id }, { revertable: true });
        },
      },
    ];
  }
}
