/** Derived values of the settings window's custom sections. No Angular, no DOM. */
import { MODEL_PROVIDERS, type ModelProvider } from '../models/logic';
import { KEYLESS_PROVIDERS } from './default-model.logic';

export type IntegrationClass = 'remote' | 'oauth' | 'local';

/** A tool-server preset as the integrations page reads it. */
export interface IntegrationPreset {
  id: string;
  label: string;
  description: string;
  icon: string;
  transportClass: IntegrationClass;
  envSchema: readonly { name: string; label: string; description?: string; secret?: boolean; placeholder?: string }[];
}

export interface IntegrationGroup {
  id: IntegrationClass;
  label: string;
  presets: IntegrationPreset[];
}

const GROUP_LABELS: Readonly<Record<IntegrationClass, string>> = {
  remote: 'Remote MCP servers',
  oauth: 'Sign-in (OAuth) MCP servers',
  local: 'Local MCP servers',
};

/** Presets with credential fields or an OAuth sign-in, grouped remote, oauth, local; empty groups left out. */
export function integrationGroups(presets: readonly IntegrationPreset[]): IntegrationGroup[] {
  const shown = presets.filter((p) => p.envSchema.length > 0 || p.transportClass === 'oauth');
  return (['remote', 'oauth', 'local'] as const)
    .map((id) => ({ id, label: GROUP_LABELS[id], presets: shown.filter((p) => p.transportClass === id) }))
    .filter((g) => g.presets.length > 0);
}

/** The providers with a key row, in the providers' order. */
export function keyedProviders(): ModelProvider[] {
  return MODEL_PROVIDERS.filter((p) => !KEYLESS_PROVIDERS.has(p.id));
}

/** "bottom-right" → "Bottom Right". */
export function minimapAnchorLabel(anchor: string): string {
  return anchor
    .replace('-', ' ')
    .split(' ')
    .map((word) => (word ? word[0]!.toUpperCase() + word.slice(1) : word))
    .join(' ');
}

export const STORED_SECRET_PLACEHOLDER = '\u2022'.repeat(8) + '  (stored)';

export const DESKTOP_STORAGE_LABEL = 'Secrets are stored in your OS keychain and never leave this machine.';
export const BROWSER_STORAGE_LABEL =
  'This is the browser preview: secrets are kept in memory only until the page is closed or reloaded. The desktop app keeps them in your OS keychain.';

/** 12,345 */
export function groupedCount(n: number): string {
  return Math.round(n).toLocaleString('en-US');
}

/** A dollar amount with two to four decimals: $0.42, $0.0035. */
export function usdText(amount: number): string {
  return '$' + amount.toLocaleString('en-US', { minimumIntegerDigits: 1, minimumFractionDigits: 2, maximumFractionDigits: 4 });
}

/** "1 run", "2 runs". */
export function runCountText(runs: number): string {
  return `${groupedCount(runs)} ${runs === 1 ? 'run' : 'runs'}`;
}
