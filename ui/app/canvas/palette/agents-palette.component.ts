import { NgComponentOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject, signal, type Type } from '@angular/core';
import {
  CATEGORY_COLORS,
  MCP_PRESETS,
  MCP_TRANSPORT_ICONS,
  MCP_TRANSPORT_TOOLTIPS,
  NODE_CATALOG,
  NODE_DRAG_MIME,
  PALETTE_CATEGORIES,
  mcpPresetEntryId,
  type NodeCategory,
} from '../../workflow';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { NodeDragService } from '../node-drag.service';
import { SelectionService } from '../selection.service';
import { nextStepLink, nextStepPosition } from './next-step.logic';
import { PALETTE_ASSIST } from './palette-assist-slot';
import {
  PALETTE_EMPTY_TEXT,
  connectorMissingTooltip,
  connectorStepTooltip,
  entryTooltip,
  paletteView,
  type PaletteConnector,
} from './palette.logic';

/** Everything that can be placed on the canvas, searchable and filterable by category; drag or click to add. */
@Component({
  selector: 'app-agents-palette',
  imports: [NgComponentOutlet],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './agents-palette.component.html',
  styleUrl: './agents-palette.component.css',
})
export class AgentsPalette {
  private readonly nodeDrag = inject(NodeDragService);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);

  readonly query = signal('');
  readonly activeCategories = signal<ReadonlySet<NodeCategory>>(new Set());
  /** Installed connectors with their steps; empty until the connector service lists them. */
  readonly connectors = signal<readonly PaletteConnector[]>([]);

  readonly chips = PALETTE_CATEGORIES.map((c) => ({ ...c, color: CATEGORY_COLORS[c.id] }));
  readonly view = computed(() => paletteView(this.query(), this.activeCategories(), NODE_CATALOG, MCP_PRESETS, this.connectors()));
  readonly emptyText = PALETTE_EMPTY_TEXT;
  readonly transportIcons = MCP_TRANSPORT_ICONS;
  readonly transportTooltips = MCP_TRANSPORT_TOOLTIPS;
  readonly entryTooltip = entryTooltip;
  readonly stepTooltip = connectorStepTooltip;
  readonly missingTooltip = connectorMissingTooltip;
  readonly presetEntryId = mcpPresetEntryId;

  /** The assistant under the list, once its loader (bound by the root) has resolved. */
  readonly assist = signal<Type<unknown> | null>(null);
  readonly assistInputs = computed(() => ({
    query: this.query(),
    noMatches: this.view().empty,
    selected: this.selection.selectedNode(),
    add: (entryId: string) => this.add(entryId),
    addAfter: (entryId: string, anchorId: string) => this.addAfter(entryId, anchorId),
  }));

  constructor() {
    const load = inject(PALETTE_ASSIST, { optional: true });
    load?.().then(
      (component) => this.assist.set(component),
      () => undefined,
    );
  }

  onSearch(value: string): void {
    this.query.set(value);
  }

  toggleCategory(id: NodeCategory): void {
    const next = new Set(this.activeCategories());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.activeCategories.set(next);
  }

  clearFilters(): void {
    this.activeCategories.set(new Set());
  }

  isActive(id: NodeCategory): boolean {
    return this.activeCategories().has(id);
  }

  onDragStart(event: DragEvent, entryId: string): void {
    if (event.dataTransfer) {
      event.dataTransfer.setData(NODE_DRAG_MIME, entryId);
      event.dataTransfer.effectAllowed = 'copy';
    }
    this.nodeDrag.start(entryId);
  }

  onDragEnd(): void {
    this.nodeDrag.stop();
  }

  add(entryId: string): void {
    this.nodeDrag.requestAdd(entryId);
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
