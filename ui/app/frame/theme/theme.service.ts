import { DOCUMENT } from '@angular/common';
import { Injectable, InjectionToken, computed, inject, signal } from '@angular/core';
import { updatePrimaryPalette } from '@primeuix/themes';
import { LOCAL_STORAGE } from '../../shell';
import {
  PALETTES,
  PALETTE_STORAGE_KEY,
  THEME_CLASSES,
  THEME_MODE_BY_ID,
  THEME_STORAGE_KEY,
  isPaletteId,
  isThemeModeId,
  readStoredMode,
  readStoredPalette,
  type PaletteDef,
  type ThemeModeDef,
  type ThemeModeId,
} from './theme.logic';

/** Hands a primary ramp to the component library's theme engine (replaced in tests). */
export const PRIMARY_PALETTE_SINK = new InjectionToken<(ramp: PaletteDef['ramp']) => void>('PRIMARY_PALETTE_SINK', {
  providedIn: 'root',
  factory: () => (ramp) => updatePrimaryPalette({ ...ramp }),
});

/** The theme mode and accent palette: applied to the page and remembered in local storage. */
@Injectable({ providedIn: 'root' })
export class ThemeService {
  private readonly storage = inject(LOCAL_STORAGE);
  private readonly document = inject(DOCUMENT);
  private readonly applyRamp = inject(PRIMARY_PALETTE_SINK);

  // Both notify on every successful set, so the canvas rebuilds its scene even for a repeated choice.
  private readonly modeState = signal<ThemeModeId>(this.readInitialMode(), { equal: () => false });
  private readonly paletteState = signal<PaletteDef>(this.readInitialPalette(), { equal: () => false });

  readonly mode = this.modeState.asReadonly();
  readonly palette = this.paletteState.asReadonly();
  readonly modeDef = computed<ThemeModeDef>(() => THEME_MODE_BY_ID[this.modeState()]);

  constructor() {
    this.applyMode(this.modeState());
    this.applyPalette(this.paletteState());
  }

  setMode(mode: string): void {
    if (!isThemeModeId(mode)) return;
    this.modeState.set(mode);
    this.applyMode(mode);
    this.write(THEME_STORAGE_KEY, mode);
  }

  setPalette(id: string): void {
    if (!isPaletteId(id)) return;
    const palette = PALETTES[id];
    this.paletteState.set(palette);
    this.applyPalette(palette);
    this.write(PALETTE_STORAGE_KEY, id);
  }

  applyMode(mode: ThemeModeId): void {
    const wanted = THEME_MODE_BY_ID[mode].classes;
    const root = this.document.documentElement;
    for (const cls of THEME_CLASSES) root.classList.toggle(cls, wanted.includes(cls));
  }

  applyPalette(palette: PaletteDef): void {
    try {
      this.applyRamp(palette.ramp);
    } catch (error) {
      // A theme engine that is not up yet must not break the page; the preset carries the start palette.
      console.warn('Could not apply the accent palette.', error);
    }
  }

  readInitialMode(): ThemeModeId {
    return readStoredMode(this.storage);
  }

  readInitialPalette(): PaletteDef {
    return readStoredPalette(this.storage);
  }

  private write(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // The choice then holds until the app restarts.
    }
  }
}
