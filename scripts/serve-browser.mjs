#!/usr/bin/env node
// Serves the production front-end build as a plain browser page on 127.0.0.1 (the browser preview, where
// the desktop host is absent). Port: first argument, else $ZELKOR_BROWSER_PORT, else 7323. Unknown paths
// without a file extension fall back to index.html; a missing asset is a 404. The page gets the same kind of
// script policy as in the desktop app (its own scripts plus the hashes of index.html's inline scripts), so
// a policy fault shows up in the browser too.
import { createHash } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '..');
const DIST = resolve(process.env.ZELKOR_BROWSER_DIST ?? join(ROOT, 'dist/zelkor-agent-studio/browser'));
const port = Number(process.argv[2] ?? process.env.ZELKOR_BROWSER_PORT ?? 7323);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`serve-browser: "${process.argv[2] ?? process.env.ZELKOR_BROWSER_PORT}" is not a port number.`);
  process.exit(2);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
};

function inlineScriptHashes(html) {
  const hashes = [];
  for (const match of html.matchAll(/<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi)) {
    if (/\ssrc\s*=/i.test(match[1] ?? '')) continue;
    hashes.push(`'sha256-${createHash('sha256').update(match[2], 'utf8').digest('base64')}'`);
  }
  return hashes;
}

function policy(html) {
  return [
    `default-src 'self'`,
    `script-src 'self' ${inlineScriptHashes(html).join(' ')}`.trim(),
    `style-src 'self' 'unsafe-inline'`,
    `img-src 'self' data: blob: https:`,
    `font-src 'self' data:`,
    `connect-src 'self' https: wss: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*`,
    `object-src 'none'`,
    `base-uri 'self'`,
    `frame-ancestors 'none'`,
  ].join('; ');
}

/** The file under DIST for a request path, or null when the path leaves the folder. */
function fileFor(urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath.split('?')[0].split('#')[0]);
  } catch {
    return null;
  }
  const relative = normalize(decoded).replace(/^([/\\])+/, '');
  const full = resolve(DIST, relative);
  return full === DIST || full.startsWith(DIST + sep) ? full : null;
}

async function readIfFile(path) {
  try {
    return (await stat(path)).isFile() ? await readFile(path) : null;
  } catch {
    return null;
  }
}

const server = createServer(async (request, response) => {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD' }).end();
    return;
  }
  const path = fileFor(request.url ?? '/');
  if (path === null) {
    response.writeHead(400, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Bad path.\n');
    return;
  }
  let file = path === DIST ? null : await readIfFile(path);
  let type = TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
  if (file === null) {
    if (extname(path) !== '' && path !== DIST) {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Not found.\n');
      return;
    }
    file = await readIfFile(join(DIST, 'index.html'));
    type = TYPES['.html'];
    if (file === null) {
      response.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8' }).end('No front-end build: run `npx ng build`.\n');
      return;
    }
  }
  const headers = {
    'Content-Type': type,
    'Content-Length': file.length,
    'Cache-Control': 'no-cache',
    'X-Content-Type-Options': 'nosniff',
  };
  if (type === TYPES['.html']) headers['Content-Security-Policy'] = policy(file.toString('utf8'));
  response.writeHead(200, headers);
  response.end(request.method === 'HEAD' ? undefined : file);
});

server.listen(port, '127.0.0.1', () => {
  const address = server.address();
  console.log(`Zelkor Agent Studio browser preview on http://127.0.0.1:${address.port}/`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
