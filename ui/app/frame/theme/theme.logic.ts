/** Theme modes, accent palettes and the component-theme preset merge: no Angular, no DOM. */

export type ThemeModeId = 'dark' | 'light' | 'charcoal' | 'midnight' | 'solarized-dark' | 'nord';
export type ThemeClass = 'app-dark' | 'app-charcoal' | 'app-midnight' | 'app-solarized' | 'app-nord';

export interface ThemeSwatch {
  canvas: string;
  panel: string;
  node: string;
  nodeHeader: string;
  text: string;
  border: string;
}

export interface ThemeModeDef {
  id: ThemeModeId;
  label: string;
  description: string;
  classes: readonly ThemeClass[];
  dark: boolean;
  swatch: ThemeSwatch;
}

export type PaletteStep = 50 | 100 | 200 | 300 | 400 | 500 | 600 | 700 | 800 | 900 | 950;
export type PaletteId = 'iris' | 'azure' | 'emerald' | 'monochrome';

export interface PaletteDef {
  id: PaletteId;
  label: string;
  ramp: Readonly<Record<PaletteStep, string>>;
}

export const THEME_STORAGE_KEY = 'zelkor-theme';
export const PALETTE_STORAGE_KEY = 'zelkor-palette';
export const DEFAULT_THEME_MODE: ThemeModeId = 'dark';

/** Every class a mode may set on the root element, in application order. */
export const THEME_CLASSES: readonly ThemeClass[] = ['app-dark', 'app-charcoal', 'app-midnight', 'app-solarized', 'app-nord'];

const swatch = (canvas: string, panel: string, nodeHeader: string, text: string, border: string): ThemeSwatch => ({
  canvas,
  panel,
  node: panel,
  nodeHeader,
  text,
  border,
});

/** The six modes in picker order. */
export const THEME_MODES: readonly ThemeModeDef[] = [
  {
    id: 'dark',
    label: 'Dark',
    description: 'Obsidian with a faint violet undertone.',
    classes: ['app-dark'],
    dark: true,
    swatch: swatch('#0c0a10', '#17131d', '#1d1826', '#e6e6e6', 'rgba(255, 255, 255, 0.08)'),
  },
  {
    id: 'charcoal',
    label: 'Charcoal',
    description: 'Flat warm-neutral graphite, zero hue tint.',
    classes: ['app-dark', 'app-charcoal'],
    dark: true,
    swatch: swatch('#17161a', '#1e1d22', '#242329', '#e8e6e3', 'rgba(255, 255, 255, 0.08)'),
  },
  {
    id: 'midnight',
    label: 'Midnight',
    description: 'Deep blue-tinted dark, cool night-sky surfaces.',
    classes: ['app-dark', 'app-midnight'],
    dark: true,
    swatch: swatch('#0b1020', '#121a30', '#182242', '#dbe4ff', 'rgba(148, 178, 255, 0.12)'),
  },
  {
    id: 'solarized-dark',
    label: 'Solarized Dark',
    description: "After Ethan Schoonover's classic Solarized palette.",
    classes: ['app-dark', 'app-solarized'],
    dark: true,
    swatch: swatch('#002b36', '#073642', '#0a3e4a', '#93a1a1', 'rgba(131, 148, 150, 0.15)'),
  },
  {
    id: 'nord',
    label: 'Nord',
    description: 'Arctic, north-bluish muted palette.',
    classes: ['app-dark', 'app-nord'],
    dark: true,
    swatch: swatch('#2e3440', '#3b4252', '#434c5e', '#d8dee9', 'rgba(216, 222, 233, 0.10)'),
  },
  {
    id: 'light',
    label: 'Light',
    description: 'Clean neutral light surfaces.',
    classes: [],
    dark: false,
    swatch: swatch('#f2f3f5', '#ffffff', '#f7f8fa', '#1a1a1a', 'rgba(0, 0, 0, 0.10)'),
  },
];

export const THEME_MODE_BY_ID: Readonly<Record<ThemeModeId, ThemeModeDef>> = Object.fromEntries(
  THEME_MODES.map((mode) => [mode.id, mode]),
) as Record<ThemeModeId, ThemeModeDef>;

const ramp = (...hex: string[]): Record<PaletteStep, string> => {
  const steps: PaletteStep[] = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950];
  return Object.fromEntries(steps.map((step, i) => [step, hex[i]])) as Record<PaletteStep, string>;
};

export const IRIS_PALETTE: PaletteDef = {
  id: 'iris',
  label: 'Iris',
  ramp: ramp('#f3f4ff', '#e5e5ff', '#c8c8fd', '#a6a3f6', '#958efa', '#8578f6', '#7365db', '#5d51b7', '#483f8f', '#393173', '#26224b'),
};

/** The four palettes, keyed by id in picker order. */
export const PALETTES: Readonly<Record<PaletteId, PaletteDef>> = {
  iris: IRIS_PALETTE,
  azure: {
    id: 'azure',
    label: 'Azure',
    ramp: ramp('#edf6ff', '#d8e9ff', '#afd0ff', '#7ab0fa', '#3c88ec', '#0060e0', '#004ec6', '#003ba5', '#002d83', '#002367', '#00123f'),
  },
  emerald: {
    id: 'emerald',
    label: 'Emerald',
    ramp: ramp('#ecfdf5', '#d1fae5', '#a7f3d0', '#6ee7b7', '#34d399', '#10b981', '#059669', '#047857', '#065f46', '#064e3b', '#022c22'),
  },
  monochrome: {
    id: 'monochrome',
    label: 'Monochrome',
    ramp: ramp('#f6f7f9', '#eceef2', '#d5d9e1', '#b1b8c6', '#878fa3', '#67708a', '#525a72', '#43495d', '#3a3f4f', '#333744', '#1f222b'),
  },
};

export function isThemeModeId(value: unknown): value is ThemeModeId {
  return typeof value === 'string' && Object.hasOwn(THEME_MODE_BY_ID, value);
}

export function isPaletteId(value: unknown): value is PaletteId {
  return typeof value === 'string' && Object.hasOwn(PALETTES, value);
}

/** Retired palette ids and the palette that replaced each. */
const PALETTE_MIGRATIONS: Readonly<Record<string, PaletteId>> = { indigo: 'azure', blue: 'azure', slate: 'iris' };

/** The stored mode when it is one of the six, else dark. Never writes. */
export function readStoredMode(storage: Storage | null): ThemeModeId {
  try {
    const stored = storage?.getItem(THEME_STORAGE_KEY);
    return isThemeModeId(stored) ? stored : DEFAULT_THEME_MODE;
  } catch {
    return DEFAULT_THEME_MODE;
  }
}

/** The stored palette; a retired id is rewritten to its successor; anything else gives iris untouched. */
export function readStoredPalette(storage: Storage | null): PaletteDef {
  try {
    const stored = storage?.getItem(PALETTE_STORAGE_KEY);
    if (isPaletteId(stored)) return PALETTES[stored];
    if (typeof stored === 'string' && Object.hasOwn(PALETTE_MIGRATIONS, stored)) {
      const replacement = PALETTE_MIGRATIONS[stored];
      try {
        storage?.setItem(PALETTE_STORAGE_KEY, replacement);
      } catch {
        // The migration is repeated on the next start.
      }
      return PALETTES[replacement];
    }
  } catch {
    // Unreadable storage gives the default.
  }
  return IRIS_PALETTE;
}

/** The root classes after switching to `mode`: every theme class toggled, all other classes kept. */
export function classesFor(mode: ThemeModeId): ReadonlySet<ThemeClass> {
  return new Set(THEME_MODE_BY_ID[mode].classes);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Deep merge of component-theme preset objects: objects merge key by key, anything else replaces. */
export function mergeThemePreset<T extends object>(base: T, ...overrides: object[]): T {
  const merge = (target: unknown, source: unknown): unknown => {
    if (!isPlainObject(target) || !isPlainObject(source)) return source;
    const out: Record<string, unknown> = { ...target };
    for (const [key, value] of Object.entries(source)) {
      out[key] = key in out ? merge(out[key], value) : value;
    }
    return out;
  };
  return overrides.reduce<unknown>((acc, next) => merge(acc, next), base) as T;
}
