import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { FailingStorage, MemoryStorage } from '../../shell/testing';
import { IRIS_PALETTE, PALETTES, THEME_CLASSES, THEME_MODES, mergeThemePreset, readStoredMode, readStoredPalette } from './theme.logic';
import { PRIMARY_PALETTE_SINK, ThemeService } from './theme.service';

function storageWith(entries: Record<string, string>): MemoryStorage {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(entries)) storage.setItem(key, value);
  return storage;
}

describe('stored palette', () => {
  it.each([
    ['iris', 'iris', 'iris'],
    ['emerald', 'emerald', 'emerald'],
    ['blue', 'azure', 'azure'],
    ['indigo', 'azure', 'azure'],
    ['slate', 'iris', 'iris'],
    ['teal', 'iris', 'teal'],
    ['', 'iris', ''],
    ['IRIS', 'iris', 'IRIS'],
    ['__proto__', 'iris', '__proto__'],
  ])('stored %j starts with %s and leaves %j stored', (stored, palette, after) => {
    const storage = storageWith({ 'zelkor-palette': stored });
    expect(readStoredPalette(storage).id).toBe(palette);
    expect(storage.getItem('zelkor-palette')).toBe(after);
  });

  it('nothing stored or unreadable storage gives iris and writes nothing', () => {
    const storage = new MemoryStorage();
    expect(readStoredPalette(storage)).toBe(IRIS_PALETTE);
    expect(storage.length).toBe(0);
    expect(readStoredPalette(new FailingStorage())).toBe(IRIS_PALETTE);
    expect(readStoredPalette(null)).toBe(IRIS_PALETTE);
  });
});

describe('stored mode', () => {
  it.each([
    ['nord', 'nord'],
    ['light', 'light'],
    ['solarized', 'dark'],
    ['toString', 'dark'],
  ])('stored %j starts %s and is left as it was', (stored, mode) => {
    const storage = storageWith({ 'zelkor-theme': stored });
    expect(readStoredMode(storage)).toBe(mode);
    expect(storage.getItem('zelkor-theme')).toBe(stored);
  });

  it('unreadable storage starts dark', () => {
    expect(readStoredMode(new FailingStorage())).toBe('dark');
  });
});

describe('mergeThemePreset', () => {
  it('merges objects key by key and replaces everything else', () => {
    const base = { semantic: { primary: { 50: 'a', 500: 'b' }, radius: '4px' }, list: [1, 2] };
    const merged = mergeThemePreset(base, { semantic: { primary: { 500: 'c' } }, list: [3] }, { extra: true });
    expect(merged).toEqual({ semantic: { primary: { 50: 'a', 500: 'c' }, radius: '4px' }, list: [3], extra: true });
    expect(base.semantic.primary[500]).toBe('b');
  });
});

describe('ThemeService', () => {
  const root = document.documentElement;

  function setup(storage: Storage) {
    const sink = vi.fn();
    TestBed.configureTestingModule({
      providers: [
        { provide: LOCAL_STORAGE, useValue: storage },
        { provide: PRIMARY_PALETTE_SINK, useValue: sink },
      ],
    });
    return { service: TestBed.inject(ThemeService), sink };
  }

  afterEach(() => {
    TestBed.resetTestingModule();
    root.className = '';
  });

  const themeClasses = () => THEME_CLASSES.filter((cls) => root.classList.contains(cls));

  it('applies the stored mode and palette at start', () => {
    root.className = 'app-dark keep-me';
    const { service, sink } = setup(storageWith({ 'zelkor-theme': 'nord', 'zelkor-palette': 'emerald' }));
    expect(service.mode()).toBe('nord');
    expect(service.modeDef().label).toBe('Nord');
    expect(themeClasses()).toEqual(['app-dark', 'app-nord']);
    expect(root.classList.contains('keep-me')).toBe(true);
    expect(sink).toHaveBeenCalledWith(PALETTES.emerald.ramp);
  });

  it.each(THEME_MODES.map((mode) => [mode.id, mode.classes] as const))('setMode(%s) leaves exactly its classes', (id, classes) => {
    const storage = storageWith({ 'zelkor-theme': 'midnight' });
    const { service } = setup(storage);
    service.setMode(id);
    expect(themeClasses()).toEqual([...classes]);
    expect(service.mode()).toBe(id);
    expect(storage.getItem('zelkor-theme')).toBe(id);
  });

  it('ignores an unknown mode or palette id', () => {
    const storage = storageWith({ 'zelkor-theme': 'nord' });
    const { service, sink } = setup(storage);
    sink.mockClear();
    service.setMode('solarized');
    service.setPalette('teal');
    expect(service.mode()).toBe('nord');
    expect(service.palette()).toBe(IRIS_PALETTE);
    expect(themeClasses()).toEqual(['app-dark', 'app-nord']);
    expect(storage.snapshot()).toEqual({ 'zelkor-theme': 'nord' });
    expect(sink).not.toHaveBeenCalled();
  });

  it('setPalette hands the ramp to the theme engine and stores the id', () => {
    const storage = new MemoryStorage();
    const { service, sink } = setup(storage);
    service.setPalette('monochrome');
    expect(service.palette().id).toBe('monochrome');
    expect(sink).toHaveBeenLastCalledWith(PALETTES.monochrome.ramp);
    expect(storage.getItem('zelkor-palette')).toBe('monochrome');
  });

  it('keeps working when storage throws on every access', () => {
    const { service } = setup(new FailingStorage());
    expect(service.mode()).toBe('dark');
    expect(() => service.setMode('light')).not.toThrow();
    expect(service.mode()).toBe('light');
    expect(themeClasses()).toEqual([]);
  });
});
