import { Injectable, inject } from '@angular/core';
import { AgentStreamService, layeredLayout } from '../canvas';
import { NODE_CATALOG, WorkflowService, findCatalogEntry, type NodePosition, type WorkflowGraph, type WorkflowNode } from '../workflow';
import { branchPortFor, portList, resolvePortPair, type PortSide } from './graph-actions.logic';

export type GraphResult<T> = { ok: true; value: T } | { ok: false; error: string };

/** A read-only preview (a version or a proposal) takes no edits; saying so beats reporting a change that never happened. */
export const READ_ONLY_PREVIEW = 'This is a read-only preview; restore it before editing.';

const fail = <T>(error: string): GraphResult<T> => ({ ok: false, error });

/**
 * The assistant's way onto the canvas: a thin layer over the workflow store that picks ports, grows branch
 * ports on demand and announces each edit so the node lights up while the assistant works on it.
 */
@Injectable({ providedIn: 'root' })
export class GraphActionsService {
  private readonly workflow = inject(WorkflowService);
  private readonly agentStream = inject(AgentStreamService);

  getWorkflowState(): GraphResult<WorkflowGraph> {
    return { ok: true, value: this.workflow.graph() };
  }

  listNodeTypes(): GraphResult<{ id: string; label: string; description: string }[]> {
    return { ok: true, value: NODE_CATALOG.map((e) => ({ id: e.id, label: e.label, description: e.description })) };
  }

  addNode(type: string, position: NodePosition = { x: 0, y: 0 }): GraphResult<WorkflowNode> {
    if (!findCatalogEntry(type)) return fail(`Unknown node type '${type}'.`);
    const refused = this.writeRefusal();
    if (refused) return fail(refused);
    const node = this.workflow.addNodeFromCatalog(type, position);
    if (!node) return fail('No active workflow to add the node to.');
    this.agentStream.emit({ nodeId: node.id, kind: 'created' });
    return { ok: true, value: node };
  }

  updateNode(nodeId: string, patch: Partial<WorkflowNode>): GraphResult<WorkflowNode> {
    if (!this.node(nodeId)) return fail(`Node '${nodeId}' not found.`);
    const refused = this.writeRefusal();
    if (refused) return fail(refused);
    this.agentStream.emit({ nodeId, kind: 'editing' });
    this.workflow.updateNode(nodeId, patch);
    return { ok: true, value: this.node(nodeId)! };
  }

  removeNode(nodeId: string): GraphResult<string> {
    if (!this.node(nodeId)) return fail(`Node '${nodeId}' not found.`);
    const refused = this.writeRefusal();
    if (refused) return fail(refused);
    this.agentStream.emit({ nodeId, kind: 'removed' });
    this.workflow.removeNode(nodeId);
    return { ok: true, value: nodeId };
  }

  connect(outputId: string, inputId: string): GraphResult<string> {
    const refused = this.writeRefusal();
    if (refused) return fail(refused);
    const added = this.workflow.addConnection(outputId, inputId);
    return added ? { ok: true, value: added.id } : fail('Connection rejected (invalid ports or duplicate).');
  }

  connectNodes(sourceId: string, targetId: string, sourcePort?: string, targetPort?: string): GraphResult<string> {
    let source = this.node(sourceId);
    let target = this.node(targetId);
    if (!source) return fail(`Source node '${sourceId}' not found.`);
    if (!target) return fail(`Target node '${targetId}' not found.`);
    const refused = this.writeRefusal();
    if (refused) return fail(refused);
    let pair = resolvePortPair(this.workflow.graph(), source, target, sourcePort, targetPort);
    if (!pair) {
      const grewSource = this.ensureBranchPort(source, 'source', sourcePort);
      const grewTarget = this.ensureBranchPort(target, 'target', targetPort);
      if (grewSource || grewTarget) {
        source = this.node(sourceId)!;
        target = this.node(targetId)!;
        pair = resolvePortPair(this.workflow.graph(), source, target, sourcePort, targetPort);
      }
    }
    if (!pair) {
      return fail(
        `No connectable ports between '${source.name}' and '${target.name}'. Source ports: ${portList(source)}. Target ports: ${portList(target)}.`,
      );
    }
    const added = this.workflow.addConnection(pair.outputId, pair.inputId);
    if (!added) return fail('Connection rejected (duplicate or invalid).');
    this.agentStream.emit({ nodeId: targetId, kind: 'connected' });
    return { ok: true, value: added.id };
  }

  removeConnection(connectionId: string): GraphResult<string> {
    if (!this.workflow.graph().connections.some((c) => c.id === connectionId)) return fail(`Connection '${connectionId}' not found.`);
    const refused = this.writeRefusal();
    if (refused) return fail(refused);
    this.workflow.removeConnection(connectionId);
    return { ok: true, value: connectionId };
  }

  arrangeLayout(): GraphResult<true> {
    const graph = this.workflow.graph();
    if (graph.nodes.length > 0) this.workflow.moveNodes(layeredLayout(graph));
    return { ok: true, value: true };
  }

  private node(id: string): WorkflowNode | undefined {
    return this.workflow.graph().nodes.find((n) => n.id === id);
  }

  private writeRefusal(): string | null {
    return this.workflow.activeReadOnly() ? READ_ONLY_PREVIEW : null;
  }

  private ensureBranchPort(node: WorkflowNode, side: PortSide, name: string | undefined): boolean {
    const port = branchPortFor(node, side, name, Date.now());
    if (!port) return false;
    this.workflow.updateNodePorts(node.id, [...node.ports, port]);
    return true;
  }
}
