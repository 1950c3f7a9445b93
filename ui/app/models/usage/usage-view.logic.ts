// Texts and options shared by the usage panel and its full view.
import { DRAFT_SCOPE, usdFour, usdShort, type UsagePeriod } from '../usage-analytics.logic';

export interface ScopeOption {
  /** '' stands for all workflows (no workflow id is empty). */
  value: string;
  label: string;
}

export const ALL_WORKFLOWS = 'All workflows';

export const PANEL_PERIODS: readonly { id: UsagePeriod; label: string }[] = [
  { id: '7d', label: '7d' },
  { id: '30d', label: '30d' },
  { id: '90d', label: '90d' },
  { id: 'month', label: 'This month' },
];

export const DIALOG_PERIODS: readonly { id: UsagePeriod; label: string }[] = [
  { id: '7d', label: '7d' },
  { id: '30d', label: '30d' },
  { id: '90d', label: '90d' },
  { id: '1y', label: '1y' },
  { id: 'all', label: 'All' },
  { id: 'month', label: 'Month' },
];

export function scopeOptions(library: readonly { id: string | null; name: string }[]): ScopeOption[] {
  return [{ value: '', label: ALL_WORKFLOWS }, ...library.map((w) => ({ value: w.id ?? DRAFT_SCOPE, label: w.name }))];
}

export const scopeValue = (value: string): string | null => (value === '' ? null : value);

export function scopeLabel(options: readonly ScopeOption[], scope: string | null): string {
  return options.find((o) => o.value === (scope ?? ''))?.label ?? ALL_WORKFLOWS;
}

export const runsText = (n: number): string => `${n} ${n === 1 ? 'run' : 'runs'}`;

/** The own-key spend of a row in the panel: two to four decimals, " (est.)" when estimated, "—" when none. */
export const panelCost = (usd: number | null, estimated: boolean): string =>
  usd === null ? '—' : `${usdShort(usd)}${estimated ? ' (est.)' : ''}`;

/** The own-key spend of a row in the full view: four decimals, "*" when estimated, "—" when none. */
export const dialogCost = (usd: number | null, estimated: boolean): string =>
  usd === null ? '—' : `${usdFour(usd)}${estimated ? '*' : ''}`;

const STATUS_ICONS: Record<string, string> = {
  completed: 'ti ti-circle-check',
  failed: 'ti ti-circle-x',
  stopped: 'ti ti-player-stop',
  skipped: 'ti ti-circle-minus',
};

export const statusIcon = (status: string): string => STATUS_ICONS[status] ?? 'ti ti-loader-2';

export const groupedNumber = (n: number): string => n.toLocaleString('en-US');
