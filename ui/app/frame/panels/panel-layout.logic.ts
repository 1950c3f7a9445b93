/** The side-panel tab table and its layout rules: no Angular, no DOM. */

export type PanelSide = 'left' | 'right';
export type PanelTabId =
  'agents' | 'workflows' | 'runs' | 'skills' | 'connections' | 'prompt' | 'properties' | 'usage' | 'evals' | 'assistant' | 'portal';
export type PanelAccessLevel = 'operator' | 'editor' | 'builder' | 'admin';

export interface PanelTab {
  id: PanelTabId;
  label: string;
  icon: string;
  side: PanelSide;
  order: number;
  visible: boolean;
  minLevel?: PanelAccessLevel;
}

export const DEFAULT_PANEL_WIDTH = 320;
export const PANEL_LAYOUT_VERSION = 2;

/** The built-in tabs in table order, which the tab list keeps for ever. */
export const DEFAULT_PANEL_TABS: readonly PanelTab[] = [
  { id: 'agents', label: 'Agents', icon: 'ti ti-robot', side: 'left', order: 0, visible: true },
  { id: 'workflows', label: 'Workflows', icon: 'ti ti-topology-star-3', side: 'left', order: 1, visible: true },
  { id: 'runs', label: 'Runs', icon: 'ti ti-history', side: 'left', order: 2, visible: true },
  { id: 'skills', label: 'Skills', icon: 'ti ti-books', side: 'left', order: 3, visible: false, minLevel: 'builder' },
  { id: 'connections', label: 'Connections', icon: 'ti ti-plug-connected', side: 'left', order: 4, visible: false, minLevel: 'builder' },
  { id: 'prompt', label: 'Prompt', icon: 'ti ti-message-2', side: 'right', order: 0, visible: true },
  { id: 'properties', label: 'Properties', icon: 'ti ti-adjustments', side: 'right', order: 1, visible: true },
  { id: 'usage', label: 'Usage', icon: 'ti ti-chart-bar', side: 'right', order: 2, visible: false },
  { id: 'evals', label: 'Evals', icon: 'ti ti-flask', side: 'right', order: 3, visible: false, minLevel: 'builder' },
  { id: 'assistant', label: 'Assistant', icon: 'ti ti-sparkles', side: 'right', order: 4, visible: false },
  { id: 'portal', label: 'Portal', icon: 'ti ti-world-share', side: 'right', order: 5, visible: false, minLevel: 'builder' },
];

export function freshTabs(): PanelTab[] {
  return DEFAULT_PANEL_TABS.map((tab) => ({ ...tab }));
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isSide = (v: unknown): v is PanelSide => v === 'left' || v === 'right';
const isOrder = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

/**
 * The tab list from the stored one: table rows in table order, each taking side, order and visibility
 * from its first stored entry. Stored fields of the wrong type keep the table's value; unknown ids are
 * dropped. While migrating (stored version below 2) visibility comes from the table.
 */
export function restoreTabs(stored: unknown, storedVersion: unknown): { tabs: PanelTab[]; writeVersion: boolean } {
  if (!Array.isArray(stored)) return { tabs: freshTabs(), writeVersion: true };
  const migrating = !(typeof storedVersion === 'number' && storedVersion >= PANEL_LAYOUT_VERSION);
  const tabs = DEFAULT_PANEL_TABS.map((row) => {
    const entry = stored.find((e): e is Record<string, unknown> => isRecord(e) && e['id'] === row.id);
    if (!entry) return { ...row };
    return {
      ...row,
      side: isSide(entry['side']) ? entry['side'] : row.side,
      order: isOrder(entry['order']) ? entry['order'] : row.order,
      visible: !migrating && typeof entry['visible'] === 'boolean' ? entry['visible'] : row.visible,
    };
  });
  return { tabs, writeVersion: migrating };
}

/** Tabs of one side sorted by order; equal orders keep table order. */
export function sideSequence(tabs: readonly PanelTab[], side: PanelSide): PanelTab[] {
  return tabs
    .map((tab, index) => ({ tab, index }))
    .filter(({ tab }) => tab.side === side)
    .sort((a, b) => a.tab.order - b.tab.order || a.index - b.index)
    .map(({ tab }) => tab);
}

function renumber(tabs: readonly PanelTab[], sequences: Partial<Record<PanelSide, readonly PanelTab[]>>): PanelTab[] {
  const placed = new Map<PanelTabId, { side: PanelSide; order: number }>();
  for (const side of ['left', 'right'] as const) {
    sequences[side]?.forEach((tab, order) => placed.set(tab.id, { side, order }));
  }
  return tabs.map((tab) => {
    const at = placed.get(tab.id);
    return at ? { ...tab, side: at.side, order: at.order } : tab;
  });
}

/** Moves a tab to `side` at `index` (clamped; last without one); both sides are renumbered from 0. */
export function moveTabIn(tabs: readonly PanelTab[], id: string, side: PanelSide, index?: number): PanelTab[] | null {
  const moved = tabs.find((tab) => tab.id === id);
  if (!moved || moved.side === side) return null;
  const target = sideSequence(tabs, side);
  const at = index === undefined ? target.length : Math.min(Math.max(Math.trunc(index), 0), target.length);
  target.splice(at, 0, moved);
  const source = sideSequence(tabs, moved.side).filter((tab) => tab.id !== id);
  return renumber(tabs, { [side]: target, [moved.side]: source });
}

/** Moves a tab within its side; null when nothing changes. */
export function reorderTabIn(tabs: readonly PanelTab[], id: string, index: number): PanelTab[] | null {
  const tab = tabs.find((t) => t.id === id);
  if (!tab) return null;
  const sequence = sideSequence(tabs, tab.side);
  const from = sequence.findIndex((t) => t.id === id);
  const to = Math.max(0, Math.trunc(index));
  if (from === to || (to >= sequence.length && from === sequence.length - 1)) return null;
  sequence.splice(from, 1);
  sequence.splice(Math.min(to, sequence.length), 0, tab);
  return renumber(tabs, { [tab.side]: sequence });
}
