import { CdkDrag, CdkDragDrop, CdkDragPreview, CdkDropList } from '@angular/cdk/drag-drop';
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { ActionRegistry } from '../actions/action-registry.service';
import type { MenuEntry } from '../actions/action.types';
import { ContextMenu } from '../context-menu/context-menu.component';
import { DocumentCloser, OPEN_DOCUMENTS, type OpenDocument } from './open-documents';

/** The strip of open workflow documents under the toolbar. */
@Component({
  selector: 'app-document-tabs',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [CdkDropList, CdkDrag, CdkDragPreview, ContextMenu],
  templateUrl: './document-tabs.component.html',
  styleUrl: './document-tabs.component.css',
})
export class DocumentTabs {
  private readonly source = inject(OPEN_DOCUMENTS);
  private readonly closer = inject(DocumentCloser);
  private readonly actions = inject(ActionRegistry);

  readonly documents = this.source.documents;
  readonly activeDocId = this.source.activeDocId;
  readonly contextDoc = signal<OpenDocument | null>(null);
  readonly contextAt = signal<{ x: number; y: number } | null>(null);

  readonly tabContextMenuItems = computed<MenuEntry[]>(() => {
    const doc = this.contextDoc();
    return doc ? this.actions.entries('document-tab', doc) : [];
  });

  /** The marks a background tab carries (the assistant's eye when it sees that document too). */
  marks(doc: OpenDocument): MenuEntry[] {
    return this.actions.entries('document-tab-mark', doc).filter((mark) => !mark.separator);
  }

  openDocument(doc: OpenDocument): void {
    if (doc.docId === this.activeDocId()) return;
    this.source.open(doc.docId);
  }

  newWorkflow(): void {
    this.source.create();
  }

  onAuxClick(event: MouseEvent, doc: OpenDocument): void {
    if (event.button !== 1) return;
    event.preventDefault();
    void this.closeDocument(event, doc);
  }

  /** Closes a tab; a dirty document is first offered Save, Discard or Cancel. */
  async closeDocument(event: Event | null, doc: OpenDocument): Promise<void> {
    event?.stopPropagation();
    await this.closer.close(doc);
  }

  onDrop(event: CdkDragDrop<unknown>): void {
    this.source.reorder(event.previousIndex, event.currentIndex);
  }

  onTabContextMenu(event: MouseEvent, doc: OpenDocument): void {
    event.preventDefault();
    this.contextDoc.set(doc);
    this.contextAt.set({ x: event.clientX, y: event.clientY });
  }

  closeContextMenu(): void {
    this.contextDoc.set(null);
    this.contextAt.set(null);
  }
}
