/**
 * Known credential formats, used to keep secrets out of places that are visible and stored in the clear
 * (workflow variables, connector bundles). Each format is matched from a word boundary; the first match names it.
 */

/** One credential format: its label as users read it, and its pattern. */
export interface SecretFormat {
  label: string;
  pattern: RegExp;
}

/** The known credential formats, in the order they are tried. */
export const SECRET_FORMATS: readonly SecretFormat[] = [
  { label: 'an OpenAI or Anthropic style key', pattern: /\bsk-[A-Za-z0-9_-]{16,}/ },
  { label: 'a Stripe key', pattern: /\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{10,}/ },
  { label: 'a GitHub token', pattern: /\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}/ },
  { label: 'a GitLab token', pattern: /\bglpat-[A-Za-z0-9_-]{16,}/ },
  { label: 'a Slack token', pattern: /\bxox[abprs]-[A-Za-z0-9-]{10,}/ },
  { label: 'an AWS access key id', pattern: /\b(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9])/ },
  { label: 'a Google API key', pattern: /\bAIza[A-Za-z0-9_-]{35}(?![A-Za-z0-9_-])/ },
  { label: 'a Resend API key', pattern: /\bre_[A-Za-z0-9]{16,}/ },
  { label: 'an npm token', pattern: /\bnpm_[A-Za-z0-9]{30,}/ },
  { label: 'a Shopify access token', pattern: /\bshp[a-z]{2}_[A-Za-z0-9]{20,}/ },
  { label: 'a SendGrid key', pattern: /\bSG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}/ },
  { label: 'a JSON Web Token', pattern: /\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/ },
  { label: 'a PEM private key', pattern: /-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----/ },
];

/** The label of the first credential format the text contains, or undefined. */
export function detectSecretKind(text: string): string | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  return SECRET_FORMATS.find((f) => f.pattern.test(text))?.label;
}
