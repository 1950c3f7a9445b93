import type { ConnectionSummary } from '../../connections/logic';

/** A stored connection as the list gives it: `secretsPresent` of its declared `secretKeys` are in the keychain. */
export function connectionSummary(id: string, name: string, type: string, secretKeys: string[], secretsPresent: number): ConnectionSummary {
  return {
    id,
    name,
    type,
    secretKeys,
    secretsPresent,
    missingSecretKeys: secretKeys.slice(secretsPresent),
    config: {},
    auth: { mode: 'none' },
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
  } as ConnectionSummary;
}
