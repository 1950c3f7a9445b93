/** The e-mail providers a Notify connection may name in `config.emailProvider`; blank means the first. */
export const EMAIL_PROVIDERS = Object.freeze([
  Object.freeze({ id: 'generic-json', label: 'Generic JSON webhook', needsSender: false }),
  Object.freeze({ id: 'resend', label: 'Resend', needsSender: true }),
] as const);

export type EmailProvider = (typeof EMAIL_PROVIDERS)[number];
export type EmailProviderId = EmailProvider['id'];

/** The provider a connection's `emailProvider` value names (trimmed; blank or absent is "generic-json"), or
 * nothing for any other value. */
export function findEmailProvider(value: unknown): EmailProvider | undefined {
  if (value === undefined || value === null) return EMAIL_PROVIDERS[0];
  if (typeof value !== 'string') return undefined;
  const id = value.trim();
  if (id === '') return EMAIL_PROVIDERS[0];
  return EMAIL_PROVIDERS.find((provider) => provider.id === id);
}

/** The sentence for a connection that names a provider not in the list. */
export function unknownEmailProviderMessage(connection: string, provider: string): string {
  const known = EMAIL_PROVIDERS.map((entry) => entry.id).join(', ');
  return `Connection "${connection}" names email provider "${provider}", which is not one of ${known}.`;
}
