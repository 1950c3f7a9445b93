/**
 * A connection's credentials put on a request, for the HTTP Request step and for HTTP tools alike. In the
 * desktop app the secret values are the host's markers, which the host swaps for the keychain values on the wire.
 */
import type { ResolvedConnection } from './connection.logic';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Percent-encodes as a URI component, but lets an existing %XX escape through unchanged. */
export function encodeQueryPart(value: string): string {
  return value
    .split(/(%[0-9A-Fa-f]{2})/)
    .map((piece) => (/^%[0-9A-Fa-f]{2}$/.test(piece) ? piece : encodeURIComponent(piece)))
    .join('');
}

/** Appends key=value pairs before any fragment. */
export function appendQuery(url: string, pairs: readonly [string, string][]): string {
  if (pairs.length === 0) return url;
  const hash = url.indexOf('#');
  const head = hash < 0 ? url : url.slice(0, hash);
  const fragment = hash < 0 ? '' : url.slice(hash);
  const query = pairs.map(([k, v]) => `${encodeQueryPart(k)}=${encodeQueryPart(v)}`).join('&');
  const joiner = !head.includes('?') ? '?' : head.endsWith('?') || head.endsWith('&') ? '' : '&';
  return `${head}${joiner}${query}${fragment}`;
}

/** Sets a header, removing any other whose name differs only in case. */
export function setHeader(headers: Record<string, string>, name: string, value: string): void {
  for (const existing of Object.keys(headers)) if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
  headers[name] = value;
}

function removeQueryParam(url: string, param: string): string {
  const hash = url.indexOf('#');
  const head = hash < 0 ? url : url.slice(0, hash);
  const fragment = hash < 0 ? '' : url.slice(hash);
  const q = head.indexOf('?');
  if (q < 0) return url;
  const kept = head
    .slice(q + 1)
    .split('&')
    .filter((pair) => {
      if (pair === '') return false;
      const raw = pair.split('=')[0]!;
      let decoded = raw;
      try {
        decoded = decodeURIComponent(raw.replace(/\+/g, ' '));
      } catch {
        // an undecodable key is compared as written
      }
      return raw !== param && decoded !== param && raw !== encodeQueryPart(param);
    });
  return `${head.slice(0, q)}${kept.length > 0 ? `?${kept.join('&')}` : ''}${fragment}`;
}

function utf8Base64(value: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(value)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/**
 * Puts the connection's credentials on the request (a header or a query parameter); a user header of the
 * same name gives way.
 */
export function applyConnectionAuth(request: { url: string; headers: Record<string, string> }, connection: ResolvedConnection): void {
  const auth = (connection.auth ?? { mode: 'none' }) as Record<string, unknown> & { mode?: string };
  const secret = (name: unknown): string => {
    const value = typeof name === 'string' ? connection.secrets?.[name] : undefined;
    if (typeof value !== 'string' || value === '') {
      throw new Error(`Connection "${connection.id}" is missing the secret value "${String(name)}".`);
    }
    return value;
  };
  switch (auth.mode) {
    case undefined:
    case 'none':
      return;
    case 'bearer':
      setHeader(request.headers, 'Authorization', `Bearer ${secret(auth['secretKey'])}`);
      return;
    case 'basic':
      setHeader(
        request.headers,
        'Authorization',
        `Basic ${utf8Base64(`${secret(auth['userSecretKey'])}:${secret(auth['passwordSecretKey'])}`)}`,
      );
      return;
    case 'basic-token':
      setHeader(request.headers, 'Authorization', `Basic ${secret(auth['tokenSecretKey'])}`);
      return;
    case 'header': {
      const name = text(auth['header']).trim();
      if (name === '') throw new Error(`Connection "${connection.id}" uses header auth but declares no header name.`);
      setHeader(request.headers, name, `${text(auth['prefix'])}${secret(auth['secretKey'])}`);
      return;
    }
    case 'query': {
      const param = text(auth['param']).trim();
      if (param === '') throw new Error(`Connection "${connection.id}" uses query auth but declares no parameter name.`);
      const value = secret(auth['secretKey']);
      request.url = appendQuery(removeQueryParam(request.url, param), [[param, value]]);
      return;
    }
    case 'oauth2-client-credentials':
    case 'oauth2-refresh':
      setHeader(request.headers, 'Authorization', `Bearer ${secret('accessToken')}`);
      return;
    case 'aws-sigv4':
      throw new Error(`Connection "${connection.id}" requires AWS SigV4 signing, which this host cannot apply to an HTTP Request step.`);
    default:
      throw new Error(`Unsupported connection auth mode: ${JSON.stringify(auth)}`);
  }
}

/** Replaces every "{{baseUrl}}" of a URL with the connection's configured base URL, when it has one. */
export function applyBaseUrl(url: string, connection: ResolvedConnection): string {
  const base = text(connection.config['baseUrl']);
  return base === '' ? url : url.replaceAll('{{baseUrl}}', () => base);
}
