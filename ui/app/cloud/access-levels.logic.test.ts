import { describe, expect, it } from 'vitest';
import {
  ACCESS_LEVELS,
  discardQuestion,
  fallbackOwnerLabel,
  isAccessLevel,
  levelAtLeast,
  levelCan,
  mergeOwners,
  ownersOfProfile,
  type OwnerEntry,
} from './access-levels.logic';
import { isAllowedAvatarUrl, userIdFromToken } from './device-auth.logic';

describe('access levels', () => {
  // The lowest level that holds each permission; every level from there up holds it, none below.
  const FIRST_HOLDER: [string, string][] = [
    ['run.trigger', 'operator'],
    ['read.workflows', 'operator'],
    ['edit.prompt', 'editor'],
    ['edit.connection_secret', 'editor'],
    ['workflow.create', 'builder'],
    ['deploy.push', 'builder'],
    ['portal.manage', 'builder'],
    ['member.manage', 'admin'],
  ];
  it.each(FIRST_HOLDER)('%s is held from %s up', (permission, first) => {
    const held = ACCESS_LEVELS.filter((level) => levelCan(level, permission));
    expect(held).toEqual(ACCESS_LEVELS.slice(ACCESS_LEVELS.indexOf(first as (typeof ACCESS_LEVELS)[number])));
  });

  it.each([
    ['an unknown permission', 'admin', 'deploy.everything', false],
    ['an invalid level', 'owner', 'run.trigger', false],
    ['a level in other case', 'Admin', 'run.trigger', false],
  ])('%s is refused', (_label, level, permission, expected) => expect(levelCan(level, permission)).toBe(expected));

  it('levelAtLeast follows the order of the levels and refuses invalid ones', () => {
    const table = ACCESS_LEVELS.map((level) => ACCESS_LEVELS.map((other) => levelAtLeast(level, other)));
    expect(table).toEqual([
      [true, false, false, false],
      [true, true, false, false],
      [true, true, true, false],
      [true, true, true, true],
    ]);
    expect([levelAtLeast('admin', 'root'), levelAtLeast(null, 'operator'), isAccessLevel('editor'), isAccessLevel(3)]).toEqual([
      false,
      false,
      true,
      false,
    ]);
  });
});

describe('owners', () => {
  it.each([
    ['org_ab12', 'Organisation ab12'],
    ['org_12345678', 'Organisation 12345678'],
    ['org_123456789', 'Organisation 456789'],
    ['org_org_x', 'Organisation org_x'],
    ['team-7', 'Organisation team-7'],
    ['', 'Organisation '],
  ])('%j is labelled %j without a name', (id, label) => expect(fallbackOwnerLabel(id)).toBe(label));

  const personal: OwnerEntry = { orgId: null, label: 'Me' };
  it.each<[string, OwnerEntry[], OwnerEntry[]]>([
    ['no organisations', [], [personal]],
    [
      'repeats and entries without an id',
      [
        { orgId: 'org_a', label: 'A' },
        { orgId: null, label: 'Stray' },
        { orgId: 'org_b', label: 'B', level: 'editor' },
        { orgId: 'org_a', label: 'A again' },
      ],
      [personal, { orgId: 'org_a', label: 'A' }, { orgId: 'org_b', label: 'B', level: 'editor' }],
    ],
  ])('merging %s keeps the personal entry first and each organisation once', (_label, entries, expected) =>
    expect(mergeOwners([personal, { orgId: 'org_old', label: 'Old' }], entries)).toEqual(expected),
  );

  it('labels profile owners by name, then membership, then the fallback, and skips unusable entries', () => {
    const memberships = new Map([['org_m', 'From membership']]);
    expect(
      ownersOfProfile(
        [
          { ownerId: 'org_n', name: '  Named  ', level: 'admin' },
          { ownerId: 'org_m', name: '   ' },
          { ownerId: 'org_longer_than_eight' },
          { ownerId: 'org_l', level: 7 },
          { ownerId: '' },
          { name: 'No id' },
          'org_text',
          null,
        ],
        memberships,
      ),
    ).toEqual([
      { orgId: 'org_n', label: 'Named', level: 'admin' },
      { orgId: 'org_m', label: 'From membership' },
      { orgId: 'org_longer_than_eight', label: 'Organisation _eight' },
      { orgId: 'org_l', label: 'Organisation l' },
    ]);
  });

  it.each([
    [['Invoices'], 'and Invoices has changes'],
    [['Invoices', 'Triage'], 'and Invoices, Triage have changes'],
  ])('the discard question for %j says "%s"', (names, part) => expect(discardQuestion(names)).toContain(part));
});

describe('desktop sign-in values', () => {
  it.each([
    ['the image domain over https', 'https://img.zelkor-id.com/u/1.png', true],
    ['a sub-domain of it', 'https://eu.img.zelkor-id.com/u/1.png', true],
    ['an explicit port', 'https://img.zelkor-id.com:8443/u/1.png', false],
    ['credentials', 'https://me:pw@img.zelkor-id.com/u/1.png', false],
    ['plain http', 'http://img.zelkor-id.com/u/1.png', false],
    ['another domain', 'https://img.example.com/u/1.png', false],
    ['a look-alike host', 'https://evilimg.zelkor-id.com/u/1.png', false],
    ['over 512 characters', `https://img.zelkor-id.com/${'a'.repeat(490)}`, false],
    ['an empty string', '', false],
    ['no URL', 'img.zelkor-id.com/u/1.png', false],
    ['a number', 42, false],
  ])('an avatar with %s is shown: %s', (_label, value, shown) => expect(isAllowedAvatarUrl(value)).toBe(shown));

  const payload = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  it.each([
    ['a prefixed token', `zlk_${payload({ s: 'user_1' })}.sig`, 'user_1'],
    ['a token without prefix', `${payload({ s: 'user_2', x: 1 })}.sig`, 'user_2'],
    ['no "."', 'zlk_opaque', null],
    ['an empty s', `${payload({ s: '' })}.sig`, null],
    ['a segment that is no JSON', 'bm90IGpzb24.sig', null],
    ['a segment that is no base64', '%%%.sig', null],
  ])('%s gives the user id %j', (_label, token, id) => expect(userIdFromToken(token)).toBe(id));
});
