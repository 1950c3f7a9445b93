import { InjectionToken, inject } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { ActionRegistry, isBuilt, provideActions } from './action-registry.service';

const GREETING = new InjectionToken<string>('GREETING');
const built: string[] = [];

afterEach(() => {
  TestBed.resetTestingModule();
  built.length = 0;
});

describe('action registry', () => {
  it('builds each provided source when first injected, where the source can inject what it runs', () => {
    TestBed.configureTestingModule({
      providers: [
        { provide: GREETING, useValue: 'hello' },
        provideActions(() => {
          built.push('greet');
          const greeting = inject(GREETING);
          return [{ id: 'greet', label: greeting, key: 'save', placements: [{ place: 'file', group: 10, order: 10 }] }];
        }),
        provideActions(() => {
          built.push('edit');
          return [{ id: 'edit.undo', label: 'Undo', placements: [{ place: 'edit', group: 10, order: 10 }] }];
        }),
      ],
    });
    expect(built).toEqual([]);
    const registry = TestBed.inject(ActionRegistry);
    expect(built).toEqual(['greet', 'edit']);
    expect(registry.entries('file').map((e) => e.label)).toEqual(['hello']);
    expect(registry.forKey('save')?.id).toBe('greet');
    registry.register([{ id: 'edit.redo', label: 'Redo', placements: [{ place: 'edit', group: 10, order: 20 }] }]);
    expect(registry.entries('edit').map((e) => e.label)).toEqual(['Undo', 'Redo']);
  });

  it('refuses two features registering one id', () => {
    TestBed.configureTestingModule({
      providers: [provideActions(() => [{ id: 'twice', label: 'A' }]), provideActions(() => [{ id: 'twice', label: 'B' }])],
    });
    expect(() => TestBed.inject(ActionRegistry)).toThrow('The action "twice" is registered twice.');
  });

  it.each([
    ['a built service', { available: true }, true],
    ['a service that says nothing', {}, true],
    ['a placeholder', { available: false }, false],
  ])('%s counts as built: %s', (_label, service, expected) => expect(isBuilt(service)).toBe(expected));
});
