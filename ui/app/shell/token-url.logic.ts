/** Host names on which plain http may still carry a token: the loopback addresses. */
export const LOOPBACK_HOSTS: readonly string[] = ['localhost', '127.0.0.1'];

/**
 * The one rule for every call that carries a token (sign-in, worker, tool-server tokens) or posts to the
 * cloud: https, or plain http to a loopback address. Anything else, or text that is no URL, is refused.
 */
export function mayCarryToken(url: string | URL): boolean {
  let parsed: URL;
  try {
    parsed = typeof url === 'string' ? new URL(url.trim()) : url;
  } catch {
    return false;
  }
  if (parsed.protocol === 'https:') return true;
  return parsed.protocol === 'http:' && LOOPBACK_HOSTS.includes(parsed.hostname.toLowerCase());
}

/** Why no token is sent to a cloud address that is neither https nor this machine. */
export function insecureCloudSentence(base: string): string {
  return `The Zelkor Cloud address ${base} does not use https, so the sign-in is not sent to it.`;
}
