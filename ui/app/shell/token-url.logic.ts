/** Host names on which plain http may still carry a token: "localhost", [::1] and 127.0.0.0/8, as the host's rule. */
export function isLoopbackHost(hostname: string): boolean {
  const name = hostname.toLowerCase();
  if (name === 'localhost' || name === '[::1]' || name === '::1') return true;
  // URL parsing has already normalised IPv4 forms such as "127.1" to four decimal parts.
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name);
}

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
  return parsed.protocol === 'http:' && isLoopbackHost(parsed.hostname);
}

/** Why no token is sent to a cloud address that is neither https nor this machine. */
export function insecureCloudSentence(base: string): string {
  return `The Zelkor Cloud address ${base} does not use https, so the sign-in is not sent to it.`;
}
