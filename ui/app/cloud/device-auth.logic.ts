/** The domain the hosted sign-in service serves profile pictures from. */
export const AVATAR_IMAGE_DOMAIN = 'img.zelkor-id.com';
export const AVATAR_URL_MAX_LENGTH = 512;

/** The avatar addresses shown: https on the sign-in service's image domain, without credentials or a port. */
export function isAllowedAvatarUrl(value: unknown): value is string {
  if (typeof value !== 'string' || value.length < 1 || value.length > AVATAR_URL_MAX_LENGTH) return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '' || url.port !== '') return false;
  const host = url.hostname.toLowerCase();
  // A whole label must match, so "evilimg.zelkor-id.com" is not taken for the image domain.
  return host === AVATAR_IMAGE_DOMAIN || host.endsWith(`.${AVATAR_IMAGE_DOMAIN}`);
}

/** Bytes as base64url without padding. */
export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** Bytes as lower-case hexadecimal. */
export function hexOf(bytes: Uint8Array): string {
  return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

function decodeBase64Url(text: string): string | null {
  try {
    const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
    const binary = atob(padded);
    return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
  } catch {
    return null;
  }
}

/** The user id a sign-in token carries (field `s` of its first segment), or null; the token is used either way. */
export function userIdFromToken(token: string): string | null {
  const bare = /^[a-z]{3}_/.test(token) ? token.slice(4) : token;
  const dot = bare.indexOf('.');
  if (dot < 0) return null;
  const json = decodeBase64Url(bare.slice(0, dot));
  if (json === null) return null;
  try {
    const payload: unknown = JSON.parse(json);
    const s = payload && typeof payload === 'object' ? (payload as Record<string, unknown>)['s'] : undefined;
    return typeof s === 'string' && s !== '' ? s : null;
  } catch {
    return null;
  }
}

/** The cloud base URL as requests use it: trimmed, one trailing "/" removed. */
export function cloudBase(url: string): string {
  return url.trim().replace(/\/$/, '');
}

export { insecureCloudSentence } from '../shell/logic';
