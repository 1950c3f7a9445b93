import { CdkDrag, CdkDragDrop, CdkDragPreview, CdkDropList } from '@angular/cdk/drag-drop';
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { AssistantContextService } from '../../assistant';
import { SelectionService } from '../../canvas';
import { WorkflowService, type WorkflowDocument } from '../../workflow';
import { ConfirmDialogService } from '../confirm/confirm-dialog.service';
import { ContextMenu, type ContextMenuItem } from '../context-menu/context-menu.component';
import { PanelLayoutService } from '../panels/panel-layout.service';

/** The strip of open workflow documents under the toolbar. */
@Component({
  selector: 'app-document-tabs',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [CdkDropList, CdkDrag, CdkDragPreview, ContextMenu],
  templateUrl: './document-tabs.component.html',
  styleUrl: './document-tabs.component.css',
})
export class DocumentTabs {
  private readonly workflow = inject(WorkflowService);
  private readonly selection = inject(SelectionService);
  private readonly assistantContext = inject(AssistantContextService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly panels = inject(PanelLayoutService);

  readonly documents = this.workflow.documents;
  readonly activeDocId = this.workflow.activeDocId;
  readonly contextDoc = signal<WorkflowDocument | null>(null);
  readonly contextAt = signal<{ x: number; y: number } | null>(null);

  readonly tabContextMenuItems = computed<ContextMenuItem[]>(() => {
    const doc = this.contextDoc();
    if (!doc) return [];
    const active = doc.docId === this.activeDocId();
    const inContext = this.inAssistantContext(doc);
    return [
      {
        label: active ? 'Always in assistant context' : inContext ? 'Remove from assistant context' : 'Add to assistant context',
        icon: inContext ? 'ti ti-eye-off' : 'ti ti-eye',
        disabled: active,
        run: () => this.toggleAssistantContext(doc),
      },
      { separator: true },
      { label: 'Close', icon: 'ti ti-x', run: () => void this.closeDocument(null, doc) },
    ];
  });

  openDocument(doc: WorkflowDocument): void {
    if (doc.docId === this.activeDocId()) return;
    this.workflow.activateDocument(doc.docId);
    this.selection.clear();
  }

  newWorkflow(): void {
    this.workflow.newWorkflow();
    this.selection.clear();
  }

  onAuxClick(event: MouseEvent, doc: WorkflowDocument): void {
    if (event.button !== 1) return;
    event.preventDefault();
    void this.closeDocument(event, doc);
  }

  /** Closes a tab; a dirty document is first offered Save, Discard or Cancel. */
  async closeDocument(event: Event | null, doc: WorkflowDocument): Promise<void> {
    event?.stopPropagation();
    if (doc.dirty) {
      const choice = await this.confirm.confirmThreeWay({
        title: 'Unsaved changes',
        message: `"${doc.name}" has unsaved changes. Save before closing?`,
        alternateLabel: 'Save',
        confirmLabel: 'Discard',
        cancelLabel: 'Cancel',
        tone: 'danger',
      });
      if (choice === 'cancel') return;
      if (choice === 'alternate') {
        if (this.activeDocId() !== doc.docId) this.workflow.activateDocument(doc.docId);
        const saved = await this.workflow.saveActive();
        if (!saved) return;
      }
    }
    this.workflow.closeDocument(doc.docId);
    this.selection.clear();
  }

  onDrop(event: CdkDragDrop<unknown>): void {
    this.workflow.reorderDocuments(event.previousIndex, event.currentIndex);
  }

  inAssistantContext(doc: WorkflowDocument): boolean {
    return this.assistantContext.has(doc.docId);
  }

  onTabContextMenu(event: MouseEvent, doc: WorkflowDocument): void {
    event.preventDefault();
    this.contextDoc.set(doc);
    this.contextAt.set({ x: event.clientX, y: event.clientY });
  }

  closeContextMenu(): void {
    this.contextDoc.set(null);
    this.contextAt.set(null);
  }

  toggleAssistantContext(doc: WorkflowDocument): void {
    const wasIn = this.assistantContext.has(doc.docId);
    this.assistantContext.toggle(doc.docId);
    if (wasIn) return;
    const side = this.panels.tabs().find((t) => t.id === 'assistant')?.side ?? 'right';
    this.panels.setActive(side, 'assistant');
    if (side === 'left') this.panels.expandLeft();
    else this.panels.expandRight();
  }
}
