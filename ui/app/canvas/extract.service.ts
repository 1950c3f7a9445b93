import { Injectable, inject } from '@angular/core';
import { ConfirmDialogService, ToastService } from '../frame';
import { t36 } from '../workflow';
import { CANVAS_DOCUMENT_STORE } from './document-store';
import { extractSubWorkflow } from './extract.logic';
import { HistoryService } from './history.service';
import { SelectionService } from './selection.service';

/** The canvas command "Extract to Sub-Workflow": asks for a name, stores the child, replaces the parent. */
@Injectable({ providedIn: 'root' })
export class ExtractService {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly history = inject(HistoryService);
  private readonly selection = inject(SelectionService);

  /** Extracts the selection when `nodeId` belongs to it, else that node alone. */
  async extractFrom(nodeId: string): Promise<void> {
    if (this.store.activeReadOnly()) return;
    const selected = this.selection.selectedNodeIds();
    const ids = selected.has(nodeId) ? [...selected] : [nodeId];
    const name = await this.confirm.prompt({
      title: 'Extract to Sub-Workflow',
      message: 'Name the reusable workflow created from this selection.',
      confirmLabel: 'Extract',
      cancelLabel: 'Cancel',
      label: 'Workflow name',
      initialValue: 'Extracted Workflow',
      placeholder: 'Extracted Workflow',
      maxLength: 80,
    });
    if (name === null) return;
    const docId = this.store.activeDocId();
    const graph = this.store.graph();
    const result = extractSubWorkflow(graph, ids, {
      workflowId: 'wf-' + t36(),
      workflowName: name,
      savedAt: new Date().toISOString(),
      subWorkflows: this.store.exportActiveSpec()?.subWorkflows,
    });
    if (!result.ok) {
      this.toast.error('Cannot extract selection', result.error);
      return;
    }
    const { childSpec, parentGraph, replacementNode, movedNodeIds } = result.value;
    const stored = await this.store.saveNewSpecToLibrary(childSpec);
    if (!stored) return;
    if (this.store.activeDocId() !== docId || this.store.graph() !== graph) {
      this.toast.warning(
        'Parent workflow changed',
        `Saved "${stored.name}", but left the parent untouched because its source changed during extraction.`,
      );
      return;
    }
    let finalGraph = parentGraph;
    if (stored.id !== childSpec.id) {
      const renamed = { ...replacementNode, data: { ...replacementNode.data, workflowId: stored.id, workflowName: stored.name } };
      finalGraph = { ...parentGraph, nodes: parentGraph.nodes.map((n) => (n === replacementNode ? renamed : n)) };
    }
    this.history.boundaryOnce();
    this.store.replaceGraph(finalGraph);
    // Records the extract as its own entry now and keeps the next edit out of it, so undo after a quick edit
    // takes back only that edit.
    this.history.boundaryOnce();
    this.selection.setNodes([replacementNode.id]);
    const n = movedNodeIds.length;
    this.toast.success('Sub-workflow extracted', `Saved "${stored.name}" and replaced ${n} selected ${n === 1 ? 'node' : 'nodes'}.`);
  }
}
