import { Injectable, InjectionToken, inject, type Signal } from '@angular/core';
import { ConfirmDialogService } from '../confirm/confirm-dialog.service';
import { UNSAVED_QUESTION, closeTabMessage, closeWindowMessage } from './unsaved-question.logic';

/** What a document tab shows of an open workflow document. */
export interface OpenDocument {
  readonly docId: string;
  readonly name: string;
  readonly dirty: boolean;
}

/** The open documents behind the tab strip, and what the tabs do to them. */
export interface OpenDocuments {
  readonly documents: Signal<readonly OpenDocument[]>;
  readonly activeDocId: Signal<string | null>;
  /** Makes a document active (the canvas's selection is dropped). */
  open(docId: string): void;
  /** Opens a fresh untitled document (the canvas's selection is dropped). */
  create(): void;
  /** Closes a document as it stands (the canvas's selection is dropped). */
  close(docId: string): void;
  /** Makes the document active, if it is not, and saves it; false when it was not saved. */
  save(docId: string): Promise<boolean>;
  reorder(from: number, to: number): void;
}

/** The open documents: the root binds them to the workflow service (through the canvas's `provideDocumentTabs()`). */
export const OPEN_DOCUMENTS = new InjectionToken<OpenDocuments>('OPEN_DOCUMENTS');

/** Closes document tabs, or the window: what has unsaved changes is offered Save, Discard or Cancel first. */
@Injectable({ providedIn: 'root' })
export class DocumentCloser {
  private readonly documents = inject(OPEN_DOCUMENTS);
  private readonly confirm = inject(ConfirmDialogService);

  async close(doc: OpenDocument): Promise<void> {
    if (doc.dirty) {
      const choice = await this.confirm.confirmThreeWay({ ...UNSAVED_QUESTION, message: closeTabMessage(doc.name) });
      if (choice === 'cancel') return;
      if (choice === 'alternate' && !(await this.documents.save(doc.docId))) return;
    }
    this.documents.close(doc.docId);
  }

  hasUnsaved(): boolean {
    return this.documents.documents().some((d) => d.dirty);
  }

  /**
   * Whether the window may close: true at once when nothing is unsaved, else the answer to one question for
   * every unsaved document. Save saves them in tab order; one that is not saved (a cancelled name, a failed
   * write) keeps the window open.
   */
  closeWindow(): boolean | Promise<boolean> {
    const unsaved = this.documents.documents().filter((d) => d.dirty);
    return unsaved.length === 0 ? true : this.askBeforeClosingWindow(unsaved);
  }

  private async askBeforeClosingWindow(unsaved: readonly OpenDocument[]): Promise<boolean> {
    const message = closeWindowMessage(unsaved.map((d) => d.name));
    const choice = await this.confirm.confirmThreeWay({ ...UNSAVED_QUESTION, message });
    if (choice === 'cancel') return false;
    if (choice === 'alternate') {
      for (const doc of unsaved) if (!(await this.documents.save(doc.docId))) return false;
    }
    return true;
  }
}
