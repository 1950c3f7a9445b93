import { InjectionToken, type Type } from '@angular/core';

/**
 * Loads the component the palette shows under its list (inputs: query, noMatches, selected, add, addAfter).
 * The root binds it, so the palette never loads the decision service itself; unbound, the slot stays empty.
 */
export type PaletteAssistLoader = () => Promise<Type<unknown>>;

export const PALETTE_ASSIST = new InjectionToken<PaletteAssistLoader>('palette assist');
