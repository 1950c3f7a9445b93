import { describe, expect, it } from 'vitest';
import { changeCount, historySubtitle, versionLook } from './version-history.logic';

describe('version history wording', () => {
  it.each([
    ['a manual save', { trigger: 'manual' }, ['manual', 'Saved', 'ti ti-device-floppy']],
    ['an autosave', { trigger: 'autosave' }, ['autosave', 'Autosave', 'ti ti-refresh']],
    ['a restore', { trigger: 'restore' }, ['restore', 'Restored', 'ti ti-history']],
    ['a deploy', { trigger: 'deploy' }, ['deploy', 'Deployed', 'ti ti-cloud-up']],
    ['a save marked deployed later', { trigger: 'autosave', deployed: true }, ['deploy', 'Deployed', 'ti ti-cloud-up']],
  ] as const)('%s', (_label, version, [kind, label, icon]) => {
    expect(versionLook(version)).toEqual({ kind, label, icon });
  });

  it.each([
    ['Flow', 'Flow - saved edits that survive restarts.'],
    [null, 'Workflow - saved edits that survive restarts.'],
    ['', 'Workflow - saved edits that survive restarts.'],
  ])('the subtitle for %j', (name, line) => expect(historySubtitle(name)).toBe(line));

  it.each([
    [0, '0 changes'],
    [1, '1 change'],
    [3, '3 changes'],
  ])('%i reads %s', (count, text) => expect(changeCount(count)).toBe(text));
});
