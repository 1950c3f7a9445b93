import { Injectable, computed, inject, signal } from '@angular/core';
import { CANVAS_DOCUMENT_STORE } from './document-store';
import { copySelection, pasteBuffer, type ClipboardBuffer } from './clipboard.logic';
import { SelectionService } from './selection.service';

/** Copy, cut and paste of selected nodes inside the app, shared by all documents (memory only). */
@Injectable({ providedIn: 'root' })
export class ClipboardService {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);
  private readonly buffer = signal<ClipboardBuffer | null>(null);
  private pasteCount = 0;

  readonly hasContent = computed(() => this.buffer() !== null);

  /** Nothing without selected nodes, so an empty copy keeps the buffer. */
  copy(): void {
    const copied = copySelection(this.store.graph(), this.selection.selectedNodeIds());
    if (!copied) return;
    this.buffer.set(copied);
    this.pasteCount = 0;
  }

  cut(): void {
    const ids = [...this.selection.selectedNodeIds()];
    if (ids.length === 0) return;
    this.copy();
    for (const id of ids) this.store.removeNode(id);
    this.selection.clear();
  }

  paste(): void {
    const buffer = this.buffer();
    if (!buffer) return;
    this.pasteCount += 1;
    const pasted = pasteBuffer(buffer, this.store.graph(), this.pasteCount);
    this.store.insertNodes(pasted.nodes, pasted.connections);
    this.selection.setNodes(pasted.nodes.map((n) => n.id));
  }
}
