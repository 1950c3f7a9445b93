import { CdkDrag, CdkDragDrop, CdkDragPreview, CdkDropList } from '@angular/cdk/drag-drop';
import { ChangeDetectionStrategy, Component, ElementRef, afterRenderEffect, computed, inject, signal, viewChild } from '@angular/core';
import { ActionRegistry } from '../actions/action-registry.service';
import type { MenuEntry } from '../actions/action.types';
import { ContextMenu } from '../context-menu/context-menu.component';
import { DocumentCloser, OPEN_DOCUMENTS, type OpenDocument } from './open-documents';
import { revealScroll } from './tab-strip.logic';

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
  private readonly row = viewChild<ElementRef<HTMLElement>>('row');

  readonly documents = this.source.documents;
  readonly activeDocId = this.source.activeDocId;
  readonly contextDoc = signal<OpenDocument | null>(null);
  readonly contextAt = signal<{ x: number; y: number } | null>(null);

  readonly tabContextMenuItems = computed<MenuEntry[]>(() => {
    const doc = this.contextDoc();
    return doc ? this.actions.entries('document-tab', doc) : [];
  });

  /** Changes when another tab becomes active or the tabs are added, closed or moved; edits leave it alone. */
  private readonly placement = computed(
    () =>
      `${this.activeDocId()}|${this.documents()
        .map((d) => d.docId)
        .join(',')}`,
  );

  constructor() {
    // The active tab is scrolled into the strip's view, so a new document's tab is never left outside it.
    afterRenderEffect(() => {
      this.placement();
      const row = this.row()?.nativeElement;
      const activeId = this.activeDocId();
      if (row && activeId) revealTab(row, activeId);
    });
  }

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

function revealTab(row: HTMLElement, docId: string): void {
  const tab = [...row.querySelectorAll<HTMLElement>('[data-doc-id]')].find((el) => el.dataset['docId'] === docId);
  if (!tab) return;
  const view = row.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  const next = revealScroll(row.scrollLeft, row.clientWidth, { start: box.left - view.left + row.scrollLeft, size: box.width });
  if (next !== row.scrollLeft) row.scrollLeft = next;
}
