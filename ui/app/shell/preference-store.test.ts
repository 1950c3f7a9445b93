import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { LOCAL_STORAGE } from './platform';
import { PreferenceStore } from './preference-store';
import { FailingStorage, MemoryStorage } from './testing';

function storeOver(storage: Storage | null): PreferenceStore {
  TestBed.configureTestingModule({ providers: [{ provide: LOCAL_STORAGE, useValue: storage }] });
  return TestBed.inject(PreferenceStore);
}

afterEach(() => TestBed.resetTestingModule());

describe('PreferenceStore', () => {
  it.each([
    ['absent', null, 5, 5],
    ['not JSON', 'abc', 8, 8],
    ['a number for a number', '12', 8, 12],
    ['a string for a number', '"12"', 8, 8],
    ['an object for a list', '{}', [], []],
    ['a list for a list', '[1]', [], [1]],
    ['null for a number', 'null', 8, 8],
    ['anything for a null fallback', '{"a":1}', null, { a: 1 }],
  ])('%s reads as expected', (_label, text, fallback, expected) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.setItem('zelkor.layout.key', text);
    expect(storeOver(storage).load('key', fallback)).toEqual(expected);
  });

  it('a value the accept check refuses reads as the fallback', () => {
    const storage = new MemoryStorage();
    storage.setItem('zelkor.layout.mode', '"sideways"');
    const isMode = (v: unknown): v is string => v === 'plan' || v === 'build';
    expect(storeOver(storage).load('mode', 'plan', isMode)).toBe('plan');
  });

  it('writes the JSON text under the prefix, undefined as null', () => {
    const storage = new MemoryStorage();
    const store = storeOver(storage);
    store.save('leftWidth', 640);
    store.save('nothing', undefined);
    expect(storage.snapshot()).toEqual({ 'zelkor.layout.leftWidth': '640', 'zelkor.layout.nothing': 'null' });
  });

  it.each([
    ['throws', new FailingStorage()],
    ['is missing', null],
  ])('falls back and ignores writes when storage %s', (_label, storage) => {
    const store = storeOver(storage);
    expect(store.load('gridVisible', true)).toBe(true);
    expect(() => store.save('gridVisible', false)).not.toThrow();
  });
});
