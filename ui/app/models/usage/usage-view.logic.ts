// Texts and options shared by the usage panel and its full view.
import { scopeKeyOf, usdFour, usdShort, type UsagePeriod } from '../usage-analytics.logic';

export interface ScopeOption {
  /** '' stands for all workflows (no workflow id is empty). */
  value: string;
  label: string;
}

export const ALL_WORKFLOWS = 'All workflows';

/** The period choices of the panel ("This month" is "month"). */
export function panelPeriods(): { id: UsagePeriod; label: string }[] {
  return [
    { id: '7d', label: '7d' },
    { id: '30d', label: '30d' },
    { id: '90d', label: '90d' },
    { id: 'month', label: 'This month' },
  ];
}

/** The period choices of the full view. */
export function dialogPeriods(): { id: UsagePeriod; label: string }[] {
  return [
    { id: '7d', label: '7d' },
    { id: '30d', label: '30d' },
    { id: '90d', label: '90d' },
    { id: '1y', label: '1y' },
    { id: 'all', label: 'All' },
    { id: 'month', label: 'Month' },
  ];
}

export function scopeOptions(library: readonly { id: string | null; name: string }[]): ScopeOption[] {
  return [{ value: '', label: ALL_WORKFLOWS }, ...library.map((w) => ({ value: scopeKeyOf({ workflowId: w.id }), label: w.name }))];
}

export function scopeValue(value: string): string | null {
  return value === '' ? null : value;
}

export function scopeLabel(options: readonly ScopeOption[], scope: string | null): string {
  return options.find((o) => o.value === (scope ?? ''))?.label ?? ALL_WORKFLOWS;
}

export function runsText(n: number): string {
  return `${n} ${n === 1 ? 'run' : 'runs'}`;
}

/** The own-key spend of a row in the panel: two to four decimals, " (est.)" when estimated, "—" when none. */
export function panelCost(usd: number | null, estimated: boolean): string {
  return usd === null ? '—' : `${usdShort(usd)}${estimated ? ' (est.)' : ''}`;
}

/** The own-key spend of a row in the full view: four decimals, "*" when estimated, "—" when none. */
export function dialogCost(usd: number | null, estimated: boolean): string {
  return usd === null ? '—' : `${usdFour(usd)}${estimated ? '*' : ''}`;
}

const STATUS_ICONS: Record<string, string> = {
  completed: 'ti ti-circle-check',
  failed: 'ti ti-circle-x',
  stopped: 'ti ti-player-stop',
  skipped: 'ti ti-circle-minus',
};

export function statusIcon(status: string): string {
  return STATUS_ICONS[status] ?? 'ti ti-loader-2';
}

export function groupedNumber(n: number): string {
  return n.toLocaleString('en-US');
}
