import { describe, expect, it } from 'vitest';
import { EMAIL_PROVIDERS, findEmailProvider, unknownEmailProviderMessage } from './email-providers';

describe('email providers', () => {
  it('lists generic JSON and Resend, only Resend needing a sender', () => {
    expect(EMAIL_PROVIDERS.map((p) => [p.id, p.label, p.needsSender])).toEqual([
      ['generic-json', 'Generic JSON webhook', false],
      ['resend', 'Resend', true],
    ]);
  });

  it.each([
    ['blank', '', 'generic-json'],
    ['absent', undefined, 'generic-json'],
    ['spaces only', '   ', 'generic-json'],
    ['padded resend', ' resend ', 'resend'],
    ['named generic', 'generic-json', 'generic-json'],
    ['wrong case', 'Resend', undefined],
    ['unknown', 'sendgrid', undefined],
    ['null', null, 'generic-json'],
    ['not a string', 42, undefined],
  ])('%s value finds %s', (_label, value, expected) => {
    expect(findEmailProvider(value)?.id).toBe(expected);
  });

  it('names the known providers in the refusal', () => {
    expect(unknownEmailProviderMessage('Mail', 'sendgrid')).toBe(
      'Connection "Mail" names email provider "sendgrid", which is not one of generic-json, resend.',
    );
  });
});
