/** What the privacy page lists: the counter families with their sizes and the facts each rollup carries. */
import { COUNTER_NAMES, KEYED_COUNTER_FAMILIES, SINGLE_COUNTERS, type TelemetryEnv } from './telemetry.logic';

export interface CounterFamilyRow {
  family: string;
  label: string;
  names: number;
}

const FAMILY_LABELS: Readonly<Record<string, string>> = {
  'session.started': 'How many times the studio is started',
  'run.started': 'How many workflow runs are started',
  'run.completed': 'How many runs finish successfully',
  'run.error': 'How many runs end in a failure',
  'node.created': 'Which kinds of node get added to a canvas',
  'panel.opened': 'Which panels get opened',
  'assistant.invoked': 'Which assistant mode is used',
  'deploy.started': 'Which deploy target is used',
  error: 'Which category a failure fell into, never its message',
};

/** The single counters in order, then the keyed families with their number of keys, from the counter tables. */
export function counterFamilies(): CounterFamilyRow[] {
  return [
    ...SINGLE_COUNTERS.map((family) => ({ family, label: FAMILY_LABELS[family] ?? family, names: 1 })),
    ...Object.entries(KEYED_COUNTER_FAMILIES).map(([family, keys]) => ({
      family,
      label: FAMILY_LABELS[family] ?? family,
      names: keys.length,
    })),
  ];
}

export function counterNameCount(): number {
  return COUNTER_NAMES.size;
}

export const ENV_FIELDS: readonly { key: keyof TelemetryEnv; label: string }[] = [
  { key: 'locale', label: 'Your interface language, for example en-GB' },
  { key: 'timezone', label: 'Your timezone name, for example Europe/London' },
  { key: 'platform', label: 'Windows, macOS, Linux, or other' },
  { key: 'osVersion', label: 'The operating system version string' },
  { key: 'appVersion', label: 'The version of the studio you are running' },
  { key: 'runtimeMode', label: 'Whether this is the desktop app or the browser build' },
];

/** "1 counter", "28 counters". */
export function counterCountText(n: number): string {
  return `${n} ${n === 1 ? 'counter' : 'counters'}`;
}

/** The rollup as two-space JSON, or empty when there is none or it cannot be written. */
export function rollupPreview(rollup: unknown): string {
  if (rollup == null) return '';
  try {
    return JSON.stringify(rollup, null, 2) ?? '';
  } catch {
    return '';
  }
}
