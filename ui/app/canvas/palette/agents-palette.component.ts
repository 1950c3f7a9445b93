import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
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
import { NodeDragService } from '../node-drag.service';
import { PaletteAssistSlot } from './palette-assist-slot';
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
  imports: [PaletteAssistSlot],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './agents-palette.component.html',
  styleUrl: './agents-palette.component.css',
})
export class AgentsPalette {
  private readonly nodeDrag = inject(NodeDragService);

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
}
