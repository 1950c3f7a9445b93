import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const ROOT = resolve(import.meta.dirname, '..', '..');
const DIST = resolve(ROOT, 'dist/zelkor-agent-studio/browser');

/** A free loopback port. */
export async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

/** Chromium from PATH (Debian's package), or the path in ZELKOR_CHROMIUM. */
export function chromiumPath(): string {
  const candidates = [process.env['ZELKOR_CHROMIUM'], '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  for (const candidate of candidates) {
    if (candidate && existsSync(candidate)) return candidate;
  }
  throw new Error('Chromium was not found: install the chromium package or set ZELKOR_CHROMIUM.');
}

export interface PageSession {
  page: Page;
  context: BrowserContext;
  baseUrl: string;
  /** Every request the page made, by URL. */
  requests: string[];
  close(): Promise<void>;
}

async function waitForServer(url: string, deadlineMs: number): Promise<void> {
  const deadline = Date.now() + deadlineMs;
  while (Date.now() < deadline) {
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`The page server did not answer at ${url}.`);
}

let server: { process: ChildProcess; baseUrl: string } | null = null;
let browser: Browser | null = null;

/** Starts (once per test file) the static server over the production build and Chromium. */
export async function startPageServer(): Promise<string> {
  if (server) return server.baseUrl;
  if (!existsSync(resolve(DIST, 'index.html'))) {
    throw new Error('No front-end build: run `npx ng build` first.');
  }
  const port = await freePort();
  const child = spawn(process.execPath, [resolve(ROOT, 'scripts/serve-browser.mjs'), String(port)], {
    cwd: ROOT,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const baseUrl = `http://127.0.0.1:${port}`;
  server = { process: child, baseUrl };
  await waitForServer(`${baseUrl}/`, 15_000);
  return baseUrl;
}

/**
 * A fresh browser context (empty storage) on the page at `path`. Unless `firstRun` is asked for, the user has
 * finished the first-run wizard before, so a page given a desktop host stub does not open it over the workspace.
 */
export async function openPage(path = '/', options: { firstRun?: boolean } = {}): Promise<PageSession> {
  const baseUrl = await startPageServer();
  browser ??= await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (!options.firstRun) await context.addInitScript(() => localStorage.setItem('zelkor.layout.firstRunDone', 'true'));
  const page = await context.newPage();
  const requests: string[] = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(`${baseUrl}${path}`);
  return {
    page,
    context,
    baseUrl,
    requests,
    close: () => context.close(),
  };
}

/** Stops Chromium and the server; call from afterAll. */
export async function stopAll(): Promise<void> {
  await browser?.close();
  browser = null;
  server?.process.kill();
  server = null;
}

/** The toasts on the page now, each as [summary, detail]. */
export function toasts(session: PageSession): Promise<(string | undefined)[][]> {
  return session.page
    .locator('.zelkor-toast')
    .evaluateAll((els) =>
      els.map((el) => [
        el.querySelector('.zelkor-toast__summary')?.textContent?.trim(),
        el.querySelector('.zelkor-toast__detail')?.textContent?.trim(),
      ]),
    );
}
