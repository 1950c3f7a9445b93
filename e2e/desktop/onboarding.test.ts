import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { freePort } from '../browser/harness';
// @ts-expect-error: a plain script module, also run as the installed daemon's program
import { fakeDaemon } from './fake-ollama-daemon.mjs';
import { AppSession, ROOT, newProfile, processEnded, type Profile } from './harness';

// The first-run wizard in the real app with a fresh profile: the local model daemon's download path against a
// loopback stand-in, its installation from a loopback release folder (checked by its published SHA-256), the
// LM Studio probe on its fixed address, and the hand-over to the API-key page.

interface DaemonState {
  models: string[];
  requests: string[];
  lineDelayMs: number;
}

const servers: Server[] = [];
const sessions: AppSession[] = [];
const folders: string[] = [];
const daemonPids: number[] = [];

async function listen(server: Server, port = 0): Promise<string> {
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done());
  });
  servers.push(server);
  const address = server.address();
  return `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
}

async function launch(profile: Profile, env: Record<string, string> = {}, firstRun = true): Promise<AppSession> {
  const app = await AppSession.start(profile, env, { firstRun });
  sessions.push(app);
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("app-root .zelkor-statusbar")'), 30_000);
  return app;
}

afterEach(async () => {
  for (const app of sessions.splice(0)) await app.close();
});
afterAll(async () => {
  for (const pid of daemonPids) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already ended
    }
  }
  await Promise.all(servers.map((server) => new Promise<void>((done) => (server.listening ? server.close(() => done()) : done()))));
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

/** Page helpers, run inside the app's page. */
const WIZARD = `
  const wizard = () => document.querySelector('.zelkor-setup [role="dialog"][aria-label="Setup wizard"]');
  const title = () => wizard()?.querySelector('.zelkor-setup__header h2')?.textContent.trim() ?? null;
  const press = (label) => {
    const target = [...wizard().querySelectorAll('button, [role="button"], [role="radio"]')].find(
      (el) => el.textContent.replace(/\\s+/g, ' ').trim().startsWith(label),
    );
    if (!target) throw new Error('No control ' + label + ' on ' + title());
    target.click();
  };
`;

const inPage = <T>(app: AppSession, body: string, ...args: unknown[]) => app.execute<T>(`${WIZARD}\n${body}`, ...args);
const titleOf = (app: AppSession) => inPage<string | null>(app, 'return title();');
const press = (app: AppSession, label: string) => inPage(app, 'press(arguments[0]);', label);
const waitForTitle = (app: AppSession, wanted: string, timeoutMs = 15_000) =>
  app.waitFor(async () => (await titleOf(app)) === wanted, timeoutMs);
const stored = (app: AppSession, name: string) =>
  app.execute<string | null>(`return localStorage.getItem(arguments[0]);`, `zelkor.layout.${name}`);

/** A screenshot once the page has painted what its DOM shows (two frames later). */
async function snap(app: AppSession, name: string): Promise<void> {
  await app.executeAsync(
    `const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));`,
  );
  await app.screenshot(name);
}

/** Sets the daemon address the page uses, as the models page would, and reloads into the wizard. */
async function useDaemonAt(app: AppSession, origin: string): Promise<void> {
  await app.execute(
    `window.__beforeReload = true; localStorage.setItem('zelkor.layout.ollamaBaseUrl', JSON.stringify(arguments[0])); location.reload();`,
    origin,
  );
  await app.waitFor(() => app.execute<boolean>('return !window.__beforeReload && !!document.querySelector(".zelkor-setup")'), 20_000);
}

/** Keeps every distinct progress line the wizard shows, from the page itself, so quick ones are not missed. */
const RECORD_PROGRESS = `
  window.__progress = [];
  const note = () => {
    for (const el of document.querySelectorAll('.zelkor-setup__progress, .zelkor-setup__error')) {
      const text = el.textContent.replace(/\\s+/g, ' ').trim();
      if (text && window.__progress[window.__progress.length - 1] !== text) window.__progress.push(text);
    }
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
`;
const progressLines = (app: AppSession) => app.execute<string[]>('return window.__progress;');

describe('the first-run wizard', () => {
  it('opens by itself, downloads Llama 3.2 1B through the daemon and stays closed after a restart', async () => {
    const daemon: DaemonState = { models: [], requests: [], lineDelayMs: 150 };
    const origin = await listen(fakeDaemon(daemon));
    const profile = newProfile();
    const app = await launch(profile);
    await waitForTitle(app, 'Welcome to Zelkor Agent Studio');
    await snap(app, 'wizard-welcome');
    await useDaemonAt(app, origin);

    await press(app, 'Get started');
    await waitForTitle(app, 'Choose how you want to run AI models');
    await snap(app, 'wizard-source');
    await press(app, 'Local models via Ollama');
    await waitForTitle(app, 'Pick a local model');
    await app.waitFor(() => inPage<boolean>(app, `return wizard().textContent.includes('GB free on disk');`));
    await snap(app, 'wizard-model-pick');
    await press(app, 'Llama 3.2 1B');
    await inPage(app, RECORD_PROGRESS);
    await press(app, 'Download model');
    await waitForTitle(app, 'Downloading model');
    await app.waitFor(() => inPage<boolean>(app, `return !!wizard().querySelector('.zelkor-setup__spinner');`));
    await snap(app, 'wizard-model-pull');
    await waitForTitle(app, 'Setup complete', 30_000);
    await snap(app, 'wizard-done');

    const lines = await progressLines(app);
    expect(lines).toContain('pulling manifest');
    expect(
      lines.some((line) => /^pulling 2bada8a74506 \d+%$/.test(line)),
      lines.join(' | '),
    ).toBe(true);
    // The wizard moves on to its last step as the download ends, so its own closing line may never be painted;
    // the daemon's final status is then the last one shown. Either way no error line came.
    expect(['success', 'Download complete.'], lines.join(' | ')).toContain(lines.at(-1));
    const pull = daemon.requests.find((line) => line.startsWith('POST /api/pull'));
    expect(JSON.parse(pull!.slice('POST /api/pull '.length))).toMatchObject({ name: 'llama3.2:1b' });

    await press(app, 'Start building');
    await app.waitFor(() => app.execute<boolean>('return !document.querySelector(".zelkor-setup")'));
    expect([await stored(app, 'defaultProvider'), await stored(app, 'defaultModel'), await stored(app, 'firstRunDone')]).toEqual([
      '"ollama"',
      '"llama3.2:1b"',
      'true',
    ]);
    // Quit as the user does, through the window's close button, so the page's storage is written out.
    const pid = app.appPid();
    app.requestWindowClose();
    await app.waitFor(async () => processEnded(pid), 15_000);
    await app.close();

    const again = await launch(profile);
    await again.waitFor(() => again.execute<boolean>('return !!document.querySelector("app-onboarding-dialog")'));
    // Give an opening wizard the time of a few frames before saying it stayed closed.
    await new Promise((r) => setTimeout(r, 500));
    expect(await again.execute<boolean>('return !!document.querySelector(".zelkor-setup")')).toBe(false);
  });

  it('installs the daemon from its release folder only when the archive matches its published SHA-256', { timeout: 180_000 }, async () => {
    // The release folder: bin/ollama starts the stand-in daemon where OLLAMA_HOST says and notes its PID.
    const work = mkdtempSync(join(tmpdir(), 'zelkor-e2e-ollama-'));
    folders.push(work);
    const pidFile = join(work, 'daemon.pid');
    mkdirSync(join(work, 'stage', 'bin'), { recursive: true });
    writeFileSync(
      join(work, 'stage', 'bin', 'ollama'),
      `#!/bin/sh\necho $$ > '${pidFile}'\nexec '${process.execPath}' '${resolve(ROOT, 'e2e/desktop/fake-ollama-daemon.mjs')}' "$@"\n`,
      { mode: 0o755 },
    );
    // Some weight that does not compress, so the download arrives in pieces the page can follow.
    mkdirSync(join(work, 'stage', 'lib'));
    writeFileSync(join(work, 'stage', 'lib', 'runtime.bin'), randomBytes(1024 * 1024));
    const archivePath = join(work, 'ollama-linux-amd64.tgz');
    execFileSync('tar', ['-czf', archivePath, '-C', join(work, 'stage'), 'bin', 'lib']);
    const archive = readFileSync(archivePath);
    const digest = createHash('sha256').update(archive).digest('hex');
    let tampered = true;
    const release = createServer((request, response) => {
      if (request.url === '/sha256sum.txt') {
        response.writeHead(200, { 'content-type': 'text/plain' }).end(`${digest}  ./ollama-linux-amd64.tgz\n`);
      } else if (request.url === '/ollama-linux-amd64.tgz') {
        const body = tampered ? Buffer.concat([archive, Buffer.from('tampered')]) : archive;
        response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
        // Eight pieces 100 ms apart, as a slow connection delivers them.
        const piece = Math.ceil(body.length / 8);
        let sent = 0;
        const timer = setInterval(() => {
          response.write(body.subarray(sent, sent + piece));
          sent += piece;
          if (sent >= body.length) {
            clearInterval(timer);
            response.end();
          }
        }, 100);
        response.on('close', () => clearInterval(timer));
      } else {
        response.writeHead(404).end();
      }
    });
    const releaseOrigin = await listen(release);
    const daemonPort = await freePort();

    const app = await launch(newProfile(), { ZELKOR_OLLAMA_DOWNLOAD_BASE: releaseOrigin, OLLAMA_HOST: `127.0.0.1:${daemonPort}` });
    await useDaemonAt(app, `http://127.0.0.1:${daemonPort}`);
    await press(app, 'Get started');
    await press(app, 'Local models via Ollama');
    await waitForTitle(app, 'Install Ollama');
    await snap(app, 'wizard-ollama-install');

    await press(app, 'Install Ollama');
    const refusal = 'The downloaded ollama-linux-amd64.tgz does not match its published SHA-256; nothing was installed.';
    await app.waitFor(
      () => inPage<boolean>(app, `return wizard().querySelector('.zelkor-setup__error')?.textContent.includes(arguments[0]);`, refusal),
      30_000,
    );
    await app.waitFor(() =>
      inPage<boolean>(app, `return [...wizard().querySelectorAll('button')].some((b) => b.textContent.trim() === 'Install Ollama');`),
    );
    await snap(app, 'wizard-ollama-install-refused');
    expect(() => readFileSync(pidFile)).toThrow();

    tampered = false;
    await inPage(app, RECORD_PROGRESS);
    await press(app, 'Install Ollama');
    await waitForTitle(app, 'Pick a local model', 45_000);
    const pid = Number(readFileSync(pidFile, 'utf8').trim());
    daemonPids.push(pid);
    const lines = await progressLines(app);
    // Lines that follow each other within one frame may be drawn only as the last of them: on a busy machine the
    // first one may never be seen.
    expect(lines.filter((line) => line !== 'Starting…')[0], lines.join(' | ')).toBe('Downloading Ollama installer...');
    expect(lines.indexOf('Starting…'), lines.join(' | ')).toBeLessThanOrEqual(0);
    expect(lines.at(-1)).toBe('Ollama installed successfully.');
    expect(
      lines.some((line) => /^Downloading\.\.\. \d+%$/.test(line)),
      lines.join(' | '),
    ).toBe(true);
    // The installed daemon reports its model, which the list shows as installed and pre-selected.
    expect(await inPage<string>(app, `return wizard().querySelector('.zelkor-setup__model--selected strong').textContent;`)).toBe(
      'Llama 3.2 1B',
    );
    await snap(app, 'wizard-ollama-installed');

    process.kill(pid, 'SIGTERM');
    await app.waitFor(async () => processEnded(pid), 5_000);
  });

  it('finds LM Studio on its fixed address, says how to start it when it is not there, and hands over to the API keys', async () => {
    const profile = newProfile();
    const app = await launch(profile);
    await press(app, 'Get started');
    await press(app, 'Local models via LM Studio');
    await waitForTitle(app, 'LM Studio not found');
    expect(await inPage<string>(app, `return wizard().querySelector('.zelkor-setup__lead').textContent;`)).toContain('127.0.0.1:1234');
    await snap(app, 'wizard-lmstudio-not-found');

    const lmstudio = createServer((request, response) => {
      const cors = { 'access-control-allow-origin': '*' };
      if (request.url === '/v1/models') response.writeHead(200, { ...cors, 'content-type': 'application/json' }).end('{"data":[]}');
      else response.writeHead(404, cors).end();
    });
    await listen(lmstudio, 1234);
    await press(app, 'Try again');
    await waitForTitle(app, 'Setup complete');
    expect([await stored(app, 'defaultProvider'), await stored(app, 'defaultModel')]).toEqual(['"lmstudio"', '""']);
    await press(app, 'Start building');

    // Run again from the settings window, this time handing over to the API-key page.
    await app.keys(['\uE009', ',']);
    await app.waitFor(() => app.execute<boolean>(`return !!document.querySelector('#run-setup-wizard-control')`));
    await app.click('#run-setup-wizard-control');
    await waitForTitle(app, 'Welcome to Zelkor Agent Studio');
    await press(app, 'Get started');
    await press(app, 'Bring your own API keys');
    await waitForTitle(app, 'Connect your own AI provider');
    await snap(app, 'wizard-api-keys');
    await press(app, 'Open API key settings');
    await app.waitFor(() =>
      app.execute<boolean>(
        `return !document.querySelector('.zelkor-setup') && !!document.querySelector('[role="dialog"][aria-label="Settings"]');`,
      ),
    );
    const activePage = await app.execute<string>(
      `return document.querySelector('[role="dialog"][aria-label="Settings"] nav button[aria-current="page"], [role="dialog"][aria-label="Settings"] nav button.zelkor-settings__nav-item--active')?.textContent.trim() ?? '';`,
    );
    expect(activePage).toBe('API Keys');
    await snap(app, 'wizard-api-keys-settings');
  });
});
