import { NgComponentOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, InjectionToken, computed, inject, input, signal, type Type } from '@angular/core';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { NodeDragService } from '../node-drag.service';
import { SelectionService } from '../selection.service';
import { nextStepLink, nextStepPosition } from './next-step.logic';

/**
 * Loads the component the palette shows under its list (inputs: query, noMatches, selected, add, addAfter).
 * The root binds it, so the palette never loads the decision service itself; unbound, the slot stays empty.
 */
export type PaletteAssistLoader = () => Promise<Type<unknown>>;

export const PALETTE_ASSIST = new InjectionToken<PaletteAssistLoader>('palette assist');

/** Under the palette's list: the assistant the root provides, given the search, the selection and two ways to add. */
@Component({
  selector: 'app-palette-assist-slot',
  imports: [NgComponentOutlet],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (assist(); as component) {
      <ng-container *ngComponentOutlet="component; inputs: inputs()" />
    }
  `,
})
export class PaletteAssistSlot {
  private readonly nodeDrag = inject(NodeDragService);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);

  readonly query = input('');
  /** The text search found nothing. */
  readonly noMatches = input(false);

  readonly assist = signal<Type<unknown> | null>(null);
  readonly inputs = computed(() => ({
    query: this.query(),
    noMatches: this.noMatches(),
    selected: this.selection.selectedNode(),
    add: (entryId: string) => this.nodeDrag.requestAdd(entryId),
    addAfter: (entryId: string, anchorId: string) => this.addAfter(entryId, anchorId),
  }));

  constructor() {
    inject(PALETTE_ASSIST, { optional: true })?.().then(
      (component) => this.assist.set(component),
      () => undefined,
    );
  }

  /** Adds the entry to the right of the anchor, wired from its first message output, and selects it. */
  addAfter(entryId: string, anchorId: string): void {
    const anchor = this.store.graph().nodes.find((n) => n.id === anchorId);
    if (!anchor) return;
    const node = this.store.addNodeFromCatalog(entryId, nextStepPosition(anchor));
    if (!node) return;
    const link = nextStepLink(anchor, node);
    if (link) this.store.addConnection(link.outputId, link.inputId);
    this.selection.selectNode(node.id);
  }
}
