/** The settings window's catalogue: pages, sections and declared settings, and its search. No Angular, no DOM. */
import { BEDROCK_REGIONS, DEFAULT_LMSTUDIO_BASE_URL, DEFAULT_OLLAMA_BASE_URL } from '../models/logic';

export type SettingControlType = 'toggle' | 'number' | 'slider' | 'text' | 'select' | 'button';

export interface SettingOption {
  value: string;
  label: string;
}

export interface SettingControl {
  type: SettingControlType;
  min?: number;
  max?: number;
  step?: number;
  suffix?: string;
  placeholder?: string;
  options?: readonly SettingOption[];
  label?: string;
  icon?: string;
}

export interface SettingDefinition {
  /** Unique across all pages; also the element id of the setting's row in the window. */
  id: string;
  label: string;
  description: string;
  keywords: readonly string[];
  control: SettingControl;
  get(): unknown;
  /** Writes a new value; for a button, performs its action. */
  set(value?: unknown): void;
}

/** Sections the window draws itself, by template id. */
export type CustomSectionId =
  | 'theme-picker'
  | 'palette-picker'
  | 'minimap-anchor'
  | 'default-model'
  | 'api-keys'
  | 'integrations'
  | 'cloud-provider'
  | 'usage-stats'
  | 'privacy';

export interface SettingsSection {
  id: string;
  label?: string;
  note?: string;
  keywords?: readonly string[];
  /** Absent: always visible. */
  visible?: () => boolean;
  customTemplate?: CustomSectionId;
  settings: readonly SettingDefinition[];
}

export interface SettingsPage {
  id: string;
  label: string;
  icon: string;
  description: string;
  sections: readonly SettingsSection[];
}

/** A live value and its write, as the service that owns the value offers them. */
export interface SettingBinding<T> {
  get(): T;
  set(value: T): void;
}

/** What the declared settings read and write; the registry binds these to the settings and canvas services. */
export interface SettingsBindings {
  autosaveEnabled: SettingBinding<boolean>;
  confirmWorkflowDelete: SettingBinding<boolean>;
  runSetupWizard(): void;
  gridVisible: SettingBinding<boolean>;
  gridSnap: SettingBinding<boolean>;
  gridSnapSize: SettingBinding<number>;
  minimapVisible: SettingBinding<boolean>;
  zoomSensitivity: SettingBinding<number>;
  ollamaBaseUrl: SettingBinding<string>;
  lmstudioBaseUrl: SettingBinding<string>;
  bedrockRegion: SettingBinding<string>;
  autoUpdate: SettingBinding<boolean>;
  autoOpenConsoleOnRun: SettingBinding<boolean>;
  maxToolRounds: SettingBinding<number>;
  defaultProvider(): string;
}

/**
 * The value converted to a number and clamped to min..max, or the fallback when it is not a finite number.
 * A blank text converts to 0 (so it clamps to the minimum); a text that is not a number does not convert.
 */
export function clampNumber(value: unknown, min: number, max: number, fallback: number): number {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string') n = value.trim() === '' ? 0 : Number(value);
  else if (typeof value === 'boolean') n = Number(value);
  else n = Number.NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

const asText = (value: unknown): string => (value == null ? '' : String(value));

function toggle(
  id: string,
  label: string,
  description: string,
  keywords: readonly string[],
  b: SettingBinding<boolean>,
): SettingDefinition {
  return { id, label, description, keywords, control: { type: 'toggle' }, get: () => b.get(), set: (v) => b.set(Boolean(v)) };
}

function ranged(
  id: string,
  label: string,
  description: string,
  keywords: readonly string[],
  control: SettingControl & { min: number; max: number },
  fallback: number,
  b: SettingBinding<number>,
): SettingDefinition {
  return {
    id,
    label,
    description,
    keywords,
    control,
    get: () => b.get(),
    set: (v) => b.set(clampNumber(v, control.min, control.max, fallback)),
  };
}

function text(
  id: string,
  label: string,
  description: string,
  keywords: readonly string[],
  control: SettingControl,
  b: SettingBinding<string>,
): SettingDefinition {
  return { id, label, description, keywords, control, get: () => b.get(), set: (v) => b.set(asText(v)) };
}

/** Every page of the settings window, in navigation order, bound to the live values. */
export function buildSettingsPages(b: SettingsBindings): SettingsPage[] {
  const providerIs = (id: string) => () => b.defaultProvider() === id;
  return [
    {
      id: 'general',
      label: 'General',
      icon: 'ti ti-adjustments',
      description: 'Workflow document behaviour.',
      sections: [
        {
          id: 'workflows',
          label: 'Workflows',
          settings: [
            toggle(
              'autosave-enabled',
              'Autosave',
              'Automatically save named workflows shortly after each change.',
              ['save', 'automatic'],
              b.autosaveEnabled,
            ),
            toggle(
              'confirm-workflow-delete',
              'Confirm before deleting workflows',
              'Ask for confirmation when removing a workflow from the library.',
              ['delete', 'remove', 'confirmation'],
              b.confirmWorkflowDelete,
            ),
          ],
        },
        {
          id: 'setup-wizard',
          label: 'Setup wizard',
          settings: [
            {
              id: 'run-setup-wizard',
              label: 'Setup wizard',
              description: 'Re-run first-time setup: install Ollama, download a local model, or configure API keys.',
              keywords: ['onboarding', 'setup', 'wizard', 'ollama', 'install', 'model', 'download', 'first run'],
              control: { type: 'button', label: 'Run setup wizard', icon: 'ti ti-sparkles' },
              get: () => undefined,
              set: () => b.runSetupWizard(),
            },
          ],
        },
      ],
    },
    {
      id: 'appearance',
      label: 'Appearance',
      icon: 'ti ti-palette',
      description: 'Theme and interface layout.',
      sections: [
        {
          id: 'theme',
          label: 'Theme',
          customTemplate: 'theme-picker',
          keywords: ['dark', 'light', 'charcoal', 'midnight', 'solarized', 'nord', 'theme', 'background'],
          settings: [],
        },
        {
          id: 'accent',
          label: 'Accent palette',
          customTemplate: 'palette-picker',
          keywords: ['color', 'accent', 'palette', 'primary'],
          settings: [],
        },
        {
          id: 'minimap-layout',
          label: 'Minimap',
          customTemplate: 'minimap-anchor',
          keywords: ['minimap', 'corner', 'anchor', 'position'],
          settings: [],
        },
      ],
    },
    {
      id: 'canvas',
      label: 'Canvas',
      icon: 'ti ti-grid-dots',
      description: 'Grid, minimap, and navigation behaviour.',
      sections: [
        {
          id: 'grid',
          label: 'Grid',
          settings: [
            toggle(
              'grid-visible',
              'Show grid',
              'Display the dot grid on the canvas background.',
              ['grid', 'dots', 'background'],
              b.gridVisible,
            ),
            toggle('grid-snap', 'Snap to grid', 'Snap nodes to the grid while dragging.', ['snap', 'align'], b.gridSnap),
            ranged(
              'grid-snap-size',
              'Snap spacing',
              'Grid cell size in canvas pixels used when snapping and rendering the dot grid.',
              ['snap', 'size', 'spacing', 'grid', 'dots'],
              { type: 'number', min: 8, max: 64, step: 4, suffix: 'px' },
              24,
              b.gridSnapSize,
            ),
          ],
        },
        {
          id: 'navigation',
          label: 'Navigation',
          settings: [
            toggle('minimap-visible', 'Show minimap', 'Display the canvas overview minimap.', ['minimap', 'overview'], b.minimapVisible),
            ranged(
              'zoom-sensitivity',
              'Zoom sensitivity',
              'How fast the mouse wheel zooms the canvas.',
              ['zoom', 'wheel', 'scroll', 'speed'],
              { type: 'slider', min: 0.25, max: 3, step: 0.25 },
              1,
              b.zoomSensitivity,
            ),
          ],
        },
      ],
    },
    {
      id: 'models',
      label: 'Models',
      icon: 'ti ti-sparkles',
      description: 'Default model for agents and local model server.',
      sections: [
        {
          id: 'default-model',
          label: 'Default model',
          note: 'Agents without an explicit model inherit this at run time.',
          customTemplate: 'default-model',
          keywords: ['model', 'provider', 'default', 'llm', 'temperature'],
          settings: [],
        },
        {
          id: 'ollama',
          label: 'Ollama',
          visible: providerIs('ollama'),
          settings: [
            text(
              'ollama-base-url',
              'Ollama server URL',
              'Base URL of the local Ollama server (no API key required).',
              ['ollama', 'local', 'url', 'server'],
              { type: 'text', placeholder: DEFAULT_OLLAMA_BASE_URL },
              b.ollamaBaseUrl,
            ),
          ],
        },
        {
          id: 'lmstudio',
          label: 'LM Studio',
          visible: providerIs('lmstudio'),
          settings: [
            text(
              'lmstudio-base-url',
              'LM Studio server URL',
              'Base URL of the local LM Studio server (no API key required).',
              ['lmstudio', 'local', 'url', 'server'],
              { type: 'text', placeholder: DEFAULT_LMSTUDIO_BASE_URL },
              b.lmstudioBaseUrl,
            ),
          ],
        },
        {
          id: 'bedrock',
          label: 'Amazon Bedrock',
          visible: providerIs('bedrock'),
          settings: [
            text(
              'bedrock-region',
              'Default AWS region',
              'Region used for Bedrock agents that don’t set their own. Individual agents can override this, so a workflow can mix models from different regions. Set your Bedrock API key under API Keys.',
              ['bedrock', 'aws', 'amazon', 'region', 'endpoint'],
              { type: 'select', options: BEDROCK_REGIONS.map((region) => ({ value: region, label: region })) },
              b.bedrockRegion,
            ),
          ],
        },
      ],
    },
    {
      id: 'api-keys',
      label: 'API Keys',
      icon: 'ti ti-key',
      description: 'Provider credentials, stored securely.',
      sections: [
        {
          id: 'provider-keys',
          customTemplate: 'api-keys',
          keywords: ['api', 'key', 'anthropic', 'openai', 'gemini', 'openrouter', 'credentials'],
          settings: [],
        },
      ],
    },
    {
      id: 'integrations',
      label: 'Integrations',
      icon: 'ti ti-plug-connected',
      description: 'Default credentials for MCP integrations like the email reader.',
      sections: [
        {
          id: 'mcp-presets',
          customTemplate: 'integrations',
          keywords: ['email', 'imap', 'mcp', 'reader', 'inbox', 'credentials', 'integration'],
          settings: [],
        },
      ],
    },
    {
      id: 'cloud',
      label: 'Cloud',
      icon: 'ti ti-cloud',
      description: 'Where your agents run when deployed.',
      sections: [
        {
          id: 'cloud-provider',
          customTemplate: 'cloud-provider',
          keywords: [
            'cloud',
            'zelkor',
            'cloudflare',
            'hosted',
            'deploy',
            'worker',
            'wrangler',
            'token',
            'monitor',
            'deployments',
            'deployed',
            'orphan',
            'undeploy',
            'stop',
            'purge',
            'cron',
            'schedule',
            'portal',
            'spend',
            'restore',
            'recover',
          ],
          settings: [],
        },
      ],
    },
    {
      id: 'usage',
      label: 'Usage',
      icon: 'ti ti-chart-bar',
      description: 'Account-level usage over the last 30 days, and the spend on your own provider accounts.',
      sections: [
        {
          id: 'usage-stats',
          customTemplate: 'usage-stats',
          keywords: ['usage', 'cost', 'spend', 'tokens', 'analytics'],
          settings: [],
        },
      ],
    },
    {
      id: 'updates',
      label: 'Updates',
      icon: 'ti ti-refresh',
      description: 'Automatic app updates.',
      sections: [
        {
          id: 'auto-update',
          label: 'Automatic updates',
          settings: [
            toggle(
              'auto-update-toggle',
              'Download updates automatically',
              'Download and stage new versions in the background. A restart prompt appears when ready.',
              ['update', 'auto', 'download', 'background', 'automatic'],
              b.autoUpdate,
            ),
          ],
        },
      ],
    },
    {
      id: 'privacy',
      label: 'Privacy',
      icon: 'ti ti-shield-lock',
      description: 'Anonymous usage counters and what leaves this machine.',
      sections: [
        {
          id: 'telemetry',
          customTemplate: 'privacy',
          keywords: ['privacy', 'telemetry', 'analytics', 'usage', 'anonymous', 'opt out', 'data', 'install id', 'policy'],
          settings: [],
        },
      ],
    },
    {
      id: 'execution',
      label: 'Execution',
      icon: 'ti ti-player-play',
      description: 'Run behaviour and engine limits.',
      sections: [
        {
          id: 'runs',
          label: 'Runs',
          settings: [
            toggle(
              'auto-open-console',
              'Open console on run',
              'Automatically open the console dock when a run starts.',
              ['console', 'terminal', 'dock', 'run'],
              b.autoOpenConsoleOnRun,
            ),
            ranged(
              'max-tool-rounds',
              'Max tool rounds',
              'Maximum tool-call rounds per agent turn before the engine stops looping.',
              ['tools', 'rounds', 'loop', 'limit', 'budget'],
              { type: 'number', min: 1, max: 32, step: 1 },
              8,
              b.maxToolRounds,
            ),
          ],
        },
      ],
    },
  ];
}

/** The page with that id, or the first page when there is none. */
export function pageById(pages: readonly SettingsPage[], id: string): SettingsPage {
  return pages.find((p) => p.id === id) ?? pages[0]!;
}

const contains = (field: string | undefined, query: string): boolean => field !== undefined && field.toLowerCase().includes(query);

function sectionMatches(section: SettingsSection, query: string): boolean {
  if (contains(section.label, query) || contains(section.note, query)) return true;
  if (section.keywords?.some((k) => contains(k, query))) return true;
  return section.settings.some(
    (s) => contains(s.label, query) || contains(s.description, query) || s.keywords.some((k) => contains(k, query)),
  );
}

/**
 * Ids of the pages that match the query: by the page's label or description, else by one of its sections'
 * heading, note and keywords or its settings' label, description and keywords. Ids are not searched, and
 * hidden sections count.
 */
export function matchingPageIds(pages: readonly SettingsPage[], query: string): Set<string> {
  const q = query.trim().toLowerCase();
  const ids = new Set<string>();
  for (const page of pages) {
    if (q === '' || contains(page.label, q) || contains(page.description, q) || page.sections.some((s) => sectionMatches(s, q))) {
      ids.add(page.id);
    }
  }
  return ids;
}
