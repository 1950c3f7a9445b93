// A stand-in for the local model daemon on loopback: /api/version, /api/tags and /api/pull, which replays the
// recorded download stream one line at a time. Run as a program ("<node> fake-ollama-daemon.mjs serve") it
// listens where OLLAMA_HOST says, as the installed daemon would.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const PULL_LINES = readFileSync(resolve(here, '../../fixtures/streams/ollama-pull.ndjson'), 'utf8').split('\n').filter(Boolean);

/**
 * The daemon's HTTP server (not yet listening). `state.models` is what /api/tags lists; `state.requests`
 * records "METHOD path body"; each pull line waits `lineDelayMs`, so the page can show the progress.
 */
export function fakeDaemon(state = { models: [], requests: [], lineDelayMs: 60 }) {
  return createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      state.requests.push(`${request.method} ${request.url} ${body}`.trim());
      if (request.url === '/api/version') {
        response.writeHead(200, { 'content-type': 'application/json' }).end('{"version":"0.6.2"}');
      } else if (request.url === '/api/tags') {
        response
          .writeHead(200, { 'content-type': 'application/json' })
          .end(JSON.stringify({ models: state.models.map((name) => ({ name })) }));
      } else if (request.method === 'POST' && request.url === '/api/pull') {
        response.writeHead(200, { 'content-type': 'application/x-ndjson' });
        let next = 0;
        const timer = setInterval(() => {
          if (next >= PULL_LINES.length || response.destroyed) {
            clearInterval(timer);
            response.end();
            return;
          }
          response.write(`${PULL_LINES[next++]}\n`);
        }, state.lineDelayMs);
        response.on('close', () => clearInterval(timer));
      } else {
        response.writeHead(404).end();
      }
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv[2] !== 'serve') process.exit(2);
  const [host, port] = (process.env.OLLAMA_HOST ?? '127.0.0.1:11434').split(':');
  const server = fakeDaemon({ models: ['llama3.2:1b'], requests: [], lineDelayMs: 10 });
  server.listen(Number(port), host);
  // Ends by itself after ten minutes, should a test not stop it.
  setTimeout(() => process.exit(0), 600_000).unref();
  process.on('SIGTERM', () => process.exit(0));
}
