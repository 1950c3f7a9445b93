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
import { ConnectorService } from '../../connections';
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
  private readonly connectorService = inject(ConnectorService);
  /** Every connector with its steps and the secrets its connection still lacks. */
  readonly connectors = computed<readonly PaletteConnector[]>(() => {
    const steps = this.connectorService.steps();
    return this.connectorService.connectors().map((c) => ({
      id: c.id,
      name: c.bundle.name,
      ...(c.bundle.icon ? { icon: c.bundle.icon } : {}),
      missingSecretKeys: this.connectorService.missingSecretKeys(c),
      steps: steps
        .filter((s) => s.connectorId === c.id)
        .map((s) => ({
          entryId: s.entryId,
          label: s.step.label,
          kind: s.step.kind,
          ...(s.step.description ? { description: s.step.description } : {}),
          ...(s.step.icon ? { icon: s.step.icon } : {}),
          ...(s.step.keywords ? { keywords: s.step.keywords } : {}),
        })),
    }));
  });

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
