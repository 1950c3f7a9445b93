import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, input, signal, untracked } from '@angular/core';
import { NODE_CATALOG, WorkflowService, type WorkflowNode } from '../../workflow';
import { catalogCandidates, describeSelected, describeStep, hasMessageOut, offersFindByMeaning } from '../assist.logic';
import { DecisionTransport } from '../decision-transport.service';
import { suggestNextNodes, suggestNodesForQuery, suggestionPercent, type NodeSuggestion } from '../suggestions.logic';

type AskStatus = 'idle' | 'asking' | 'failed' | 'done';

interface AskState {
  status: AskStatus;
  results: readonly NodeSuggestion[];
}

const IDLE: AskState = { status: 'idle', results: [] };

/**
 * Under the palette's list: finds an entry by meaning when the text search found nothing, and suggests what
 * comes after the selected node. Each answer belongs to the text or node it was asked for; a later one is dropped.
 */
@Component({
  selector: 'app-palette-assist',
  imports: [NgTemplateOutlet],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './palette-assist.component.html',
  styleUrl: './palette-assist.css',
})
export class PaletteAssist {
  private readonly transport = inject(DecisionTransport);
  private readonly workflow = inject(WorkflowService);

  readonly query = input('');
  readonly noMatches = input(false);
  readonly selected = input<WorkflowNode | null>(null);
  /** Adds a catalog entry the way a palette click does. */
  readonly add = input<(entryId: string) => void>(() => undefined);
  /** Adds a catalog entry after the node with this id, wired to it. */
  readonly addAfter = input<(entryId: string, anchorId: string) => void>(() => undefined);

  readonly available = this.transport.available;
  readonly showMeaning = computed(() => this.available() && offersFindByMeaning(this.query(), this.noMatches()));
  readonly anchor = computed(() => {
    const node = this.selected();
    return this.available() && node && hasMessageOut(node) ? node : null;
  });
  private readonly anchorId = computed(() => this.selected()?.id ?? null);

  readonly meaning = signal<AskState>(IDLE);
  readonly next = signal<AskState>(IDLE);
  private meaningTicket = 0;
  private nextTicket = 0;
  readonly percent = suggestionPercent;

  constructor() {
    effect(() => {
      this.query();
      untracked(() => this.resetMeaning());
    });
    effect(() => {
      this.anchorId();
      untracked(() => this.resetNext());
    });
  }

  async findByMeaning(): Promise<void> {
    const client = this.transport.create();
    const ticket = this.resetMeaning();
    this.meaning.set({ status: 'asking', results: [] });
    try {
      if (!client) throw new Error('no decision backend');
      const results = await suggestNodesForQuery(
        client,
        this.transport.defaultModel(),
        this.query(),
        catalogCandidates(NODE_CATALOG, true),
      );
      if (ticket === this.meaningTicket) this.meaning.set({ status: 'done', results });
    } catch {
      if (ticket === this.meaningTicket) this.meaning.set({ status: 'failed', results: [] });
    }
  }

  async suggestNext(): Promise<void> {
    const node = this.anchor();
    if (!node) return;
    const client = this.transport.create();
    const ticket = this.resetNext();
    this.next.set({ status: 'asking', results: [] });
    const doc = this.workflow.activeDoc();
    try {
      if (!client) throw new Error('no decision backend');
      const results = await suggestNextNodes(
        client,
        this.transport.defaultModel(),
        {
          workflowName: doc?.name || 'Untitled workflow',
          selected: describeSelected(node),
          existing: (doc?.graph.nodes ?? []).map(describeStep),
        },
        catalogCandidates(NODE_CATALOG, false),
      );
      if (ticket === this.nextTicket) this.next.set({ status: 'done', results });
    } catch {
      if (ticket === this.nextTicket) this.next.set({ status: 'failed', results: [] });
    }
  }

  askFor(kind: 'meaning' | 'next'): void {
    void (kind === 'meaning' ? this.findByMeaning() : this.suggestNext());
  }

  pick(kind: 'meaning' | 'next', entryId: string): void {
    if (kind === 'meaning') return this.add()(entryId);
    const node = this.anchor();
    if (node) this.addAfter()(entryId, node.id);
  }

  private resetMeaning(): number {
    this.meaning.set(IDLE);
    return ++this.meaningTicket;
  }

  private resetNext(): number {
    this.next.set(IDLE);
    return ++this.nextTicket;
  }
}
