/**
 * What the node palette shows for a search and a category filter: catalog entries grouped by category and
 * section, tool-server presets by transport class, and the steps of installed connectors. Pure data in, groups out.
 */
import {
  CATEGORY_COLORS,
  DATA_SECTION,
  PALETTE_CATEGORIES,
  mcpTransportClass,
  type CatalogEntry,
  type McpPreset,
  type McpTransportClass,
  type NodeCategory,
} from '../../workflow/logic';

/** A step an installed connector offers; `entryId` is its catalog entry id. */
export interface PaletteConnectorStep {
  entryId: string;
  label: string;
  description?: string;
  kind: string;
  icon?: string;
  keywords?: readonly string[];
}

/** An installed connector with its steps, in the connector list's order. */
export interface PaletteConnector {
  id: string;
  name: string;
  icon?: string;
  missingSecretKeys: readonly string[];
  steps: readonly PaletteConnectorStep[];
}

export interface PresetGroup {
  transport: McpTransportClass;
  label: string;
  presets: McpPreset[];
}

export interface PaletteGroup {
  /** Heading: the section name, or the category label for entries without one. */
  label: string;
  color: string;
  entries: CatalogEntry[];
  /** Only on the Tools category's own group. */
  presetGroups?: PresetGroup[];
  /** Only on the Flow category's "Data" group. */
  connectors?: { connector: PaletteConnector; steps: PaletteConnectorStep[] }[];
}

export interface PaletteCategoryView {
  id: NodeCategory;
  label: string;
  color: string;
  groups: PaletteGroup[];
}

/** Sub-groups of presets, in display order. */
export const PRESET_GROUP_LABELS: readonly { transport: McpTransportClass; label: string }[] = [
  { transport: 'remote', label: 'Remote MCP' },
  { transport: 'oauth', label: 'Sign-in (OAuth) MCP' },
  { transport: 'local', label: 'Local MCP' },
];

export const PALETTE_EMPTY_TEXT = 'No nodes match your search.';

export const normalizeQuery = (query: string): string => query.trim().toLowerCase();

const hit = (q: string, ...texts: (string | undefined)[]): boolean => texts.some((t) => (t ?? '').toLowerCase().includes(q));

export function entryMatches(entry: Pick<CatalogEntry, 'label' | 'description' | 'keywords'>, q: string): boolean {
  return q === '' || hit(q, entry.label, entry.description, ...entry.keywords);
}

export function presetMatches(preset: Pick<McpPreset, 'label' | 'description' | 'keywords'>, q: string): boolean {
  return q === '' || hit(q, preset.label, preset.description, ...preset.keywords);
}

export function stepMatches(step: PaletteConnectorStep, connectorName: string, q: string): boolean {
  return q === '' || hit(q, step.label, connectorName, step.description, ...(step.keywords ?? []));
}

/** "<description> (click or drag to add)". */
export const entryTooltip = (description: string): string => `${description} (click or drag to add)`;

/** Tooltip of a connector step: its description (or kind + " step"), the missing secrets, the add hint. */
export function connectorStepTooltip(step: PaletteConnectorStep, missingSecretKeys: readonly string[]): string {
  let text = step.description?.trim() ? step.description : `${step.kind} step`;
  if (missingSecretKeys.length > 0) text += ` Needs ${missingSecretKeys.join(', ')} in Connections before it can run.`;
  return text + ' (click or drag to add)';
}

export const connectorMissingTooltip = (keys: readonly string[]): string => `Needs ${keys.join(', ')} in Connections`;

export interface PaletteView {
  categories: PaletteCategoryView[];
  /** Nothing at all matched. */
  empty: boolean;
}

/** The palette for a query and a filter (an empty filter shows every category). */
export function paletteView(
  query: string,
  activeCategories: ReadonlySet<NodeCategory>,
  catalog: readonly CatalogEntry[],
  presets: readonly McpPreset[],
  connectors: readonly PaletteConnector[],
): PaletteView {
  const q = normalizeQuery(query);
  const filtered = activeCategories.size > 0;
  const showPresets = !filtered || activeCategories.has('tool');
  const showSteps = !filtered || activeCategories.has('flow');
  const matchedPresets = showPresets ? presets.filter((p) => presetMatches(p, q)) : [];
  const matchedConnectors = showSteps
    ? connectors
        .map((connector) => ({ connector, steps: connector.steps.filter((s) => stepMatches(s, connector.name, q)) }))
        .filter((c) => c.steps.length > 0)
    : [];
  const categories: PaletteCategoryView[] = [];
  for (const category of PALETTE_CATEGORIES) {
    if (filtered && !activeCategories.has(category.id)) continue;
    const color = CATEGORY_COLORS[category.id];
    const groups = new Map<string, PaletteGroup>();
    // The category's own group always comes first.
    groups.set(category.label, { label: category.label, color, entries: [] });
    if (category.id === 'flow' && matchedConnectors.length > 0) groups.set(DATA_SECTION, { label: DATA_SECTION, color, entries: [] });
    for (const entry of catalog) {
      if (entry.category !== category.id || !entryMatches(entry, q)) continue;
      const label = entry.section ?? category.label;
      let group = groups.get(label);
      if (!group) groups.set(label, (group = { label, color, entries: [] }));
      group.entries.push(entry);
    }
    if (category.id === 'tool' && matchedPresets.length > 0) {
      groups.get(category.label)!.presetGroups = PRESET_GROUP_LABELS.map(({ transport, label }) => ({
        transport,
        label,
        presets: matchedPresets.filter((p) => mcpTransportClass(p.transport, p.authMode) === transport),
      })).filter((g) => g.presets.length > 0);
    }
    if (category.id === 'flow' && matchedConnectors.length > 0) groups.get(DATA_SECTION)!.connectors = matchedConnectors;
    const shown = [...groups.values()].filter(
      (g) => g.entries.length > 0 || (g.presetGroups?.length ?? 0) > 0 || (g.connectors?.length ?? 0) > 0,
    );
    if (shown.length > 0) categories.push({ id: category.id, label: category.label, color, groups: shown });
  }
  return { categories, empty: categories.length === 0 };
}

/** Every entry id the view lists, in display order (tests and keyboard order). */
export function listedEntryIds(view: PaletteView, presetEntryId: (id: string) => string): string[] {
  const ids: string[] = [];
  for (const c of view.categories) {
    for (const g of c.groups) {
      ids.push(...g.entries.map((e) => e.id));
      for (const pg of g.presetGroups ?? []) ids.push(...pg.presets.map((p) => presetEntryId(p.id)));
      for (const cg of g.connectors ?? []) ids.push(...cg.steps.map((s) => s.entryId));
    }
  }
  return ids;
}
