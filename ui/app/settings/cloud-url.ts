import type { PreferenceStore } from '../shell';

/** The managed cloud's base URL. */
export const DEFAULT_CLOUD_BASE_URL = 'https://api.zelkor.cloud';

/** Hosts the managed cloud no longer answers on; a stored or typed URL on one of them becomes the default. */
export const RETIRED_CLOUD_HOSTS: readonly string[] = ['zelkor-cloud.fly.dev', 'api.zelkor.dev', 'cloud.zelkor.app'];

/** The maker's privacy policy, linked from the Privacy settings page. */
export const PRIVACY_POLICY_URL = 'https://zelkor.cloud/privacy';

const CLOUD_URL_KEY = 'zelkorCloudUrl';

function isRetired(text: string): boolean {
  try {
    return RETIRED_CLOUD_HOSTS.includes(new URL(text).host.toLowerCase());
  } catch {
    return false;
  }
}

/** The base URL every cloud call uses; read on every call, so a change applies to the next call. */
export function cloudBaseUrl(preferences: PreferenceStore): string {
  const stored = preferences.load<unknown>(CLOUD_URL_KEY, '', (v): v is unknown => true);
  if (typeof stored !== 'string' || stored === '') return DEFAULT_CLOUD_BASE_URL;
  if (isRetired(stored)) {
    preferences.save(CLOUD_URL_KEY, DEFAULT_CLOUD_BASE_URL);
    return DEFAULT_CLOUD_BASE_URL;
  }
  return stored;
}

/** Stores and returns what the user typed: trimmed, one trailing "/" removed; blank or retired gives the default. */
export function normalizeCloudBaseUrl(preferences: PreferenceStore, text: string): string {
  const trimmed = text.trim().replace(/\/$/, '');
  const value = trimmed !== '' && !isRetired(trimmed) ? trimmed : DEFAULT_CLOUD_BASE_URL;
  preferences.save(CLOUD_URL_KEY, value);
  return value;
}
