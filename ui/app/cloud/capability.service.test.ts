import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { ACCESS_LEVELS } from './access-levels.logic';
import { CapabilityService } from './capability.service';

afterEach(() => TestBed.resetTestingModule());

describe('CapabilityService', () => {
  it('works at "admin" until a profile sets a level', () => {
    const capability = TestBed.inject(CapabilityService);
    expect([capability.level(), capability.can('member.manage'), capability.cloudLibraryOnly()]).toEqual(['admin', true, false]);
  });

  // Per level: allows(), allows("builder"), can("member.manage"), can("edit.prompt"), cloudLibraryOnly.
  it.each([
    ['operator', [true, false, false, false, true]],
    ['editor', [true, false, false, true, true]],
    ['builder', [true, true, false, true, false]],
    ['admin', [true, true, true, true, false]],
  ] as const)('at %s', (level, expected) => {
    const capability = TestBed.inject(CapabilityService);
    capability.resolveFrom(level);
    expect([
      capability.allows(),
      capability.allows('builder'),
      capability.can('member.manage'),
      capability.can('edit.prompt'),
      capability.cloudLibraryOnly(),
    ]).toEqual(expected);
    expect(ACCESS_LEVELS.map((other) => capability.atLeastLevel(other))).toEqual(
      ACCESS_LEVELS.map((_, i) => i <= ACCESS_LEVELS.indexOf(level)),
    );
  });
});
