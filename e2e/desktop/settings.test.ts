import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, ROOT, newProfile, type Profile } from './harness';

// The settings window in the real app: keys and preset credentials in the real keychain, and the models page
// against a loopback stand-in for the local model daemon (its version, its installed models, a chat stream).
const SERVICE = `zelkor-agent-studio-e2e-settings-${process.pid}`;
const ANTHROPIC_KEY = 'sk-ant-e2e-settings-5b7d2c9e1f3a6048';
const SLACK_TOKEN = 'xoxb-e2e-settings-7a1c3e5b9d2f4068';
const PAGES = [
  'General',
  'Appearance',
  'Canvas',
  'Models',
  'API Keys',
  'Integrations',
  'Cloud',
  'Usage',
  'Updates',
  'Privacy',
  'Execution',
];
const recording = readFileSync(resolve(ROOT, 'fixtures/streams/ollama-openai-chat.sse'));
const recordedReply = recording
  .toString()
  .split('\n')
  .filter((line) => line.startsWith('data: {'))
  .map((line) => JSON.parse(line.slice(6)).choices?.[0]?.delta?.content ?? '')
  .join('')
  .trim();

let daemon: Server;
let daemonOrigin = '';
const daemonRequests: string[] = [];

beforeAll(async () => {
  daemon = createServer((request, response) => {
    daemonRequests.push(`${request.method} ${request.url}`);
    request.resume();
    request.on('end', () => {
      if (request.url === '/api/version') response.writeHead(200, { 'content-type': 'application/json' }).end('{"version":"0.6.2"}');
      else if (request.url === '/api/tags')
        response
          .writeHead(200, { 'content-type': 'application/json' })
          .end(JSON.stringify({ models: [{ name: 'qwen2.5:7b' }, { name: 'phi4-mini:latest' }] }));
      else if (request.method === 'POST' && request.url === '/v1/chat/completions')
        response.writeHead(200, { 'content-type': 'text/event-stream' }).end(recording);
      else response.writeHead(404).end();
    });
  });
  await new Promise<void>((done) => daemon.listen(0, '127.0.0.1', () => done()));
  const address = daemon.address();
  daemonOrigin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});
afterAll(() => new Promise<void>((done) => (daemon.listening ? daemon.close(() => done()) : done())));

/** Page helpers, run inside the app's page. */
const PAGE_HELPERS = `
  const dialog = () => document.querySelector('[role="dialog"][aria-label="Settings"]');
  const goTo = (label) => [...dialog().querySelectorAll('nav button')].find((b) => b.textContent.trim() === label).click();
  const field = (selector) => dialog().querySelector(selector);
  const type = (el, text, kind = 'input') => { el.value = text; el.dispatchEvent(new Event(kind, { bubbles: true })); };
  const toasts = () => [...document.querySelectorAll('.zelkor-toast')].map((t) => [t.querySelector('.zelkor-toast__summary')?.textContent.trim(), t.querySelector('.zelkor-toast__detail')?.textContent.trim()]);
`;

async function page<T>(app: AppSession, body: string, ...args: unknown[]): Promise<T> {
  return app.execute<T>(`${PAGE_HELPERS}\n${body}`, ...args);
}

async function openSettings(app: AppSession): Promise<void> {
  await app.waitFor(() => app.execute<boolean>(`return !!document.querySelector('app-root .zelkor-statusbar')`), 20_000);
  await app.keys(['\uE009', ',']);
  await app.waitFor(() => page<boolean>(app, `return !!dialog()`));
}

async function showPage(app: AppSession, label: string): Promise<void> {
  await page(app, `goTo(arguments[0])`, label);
  await app.waitFor(() =>
    page<boolean>(app, `return dialog().querySelector('.zelkor-settings__page-title')?.textContent.trim() === arguments[0]`, label),
  );
}

async function waitForToast(app: AppSession, summary: string, detail: string): Promise<void> {
  await app.waitFor(() =>
    page<boolean>(app, `return toasts().some(([s, d]) => s === arguments[0] && d === arguments[1])`, summary, detail),
  );
}

/** Types into a key or credential field, then presses its Save button once the pending entry has enabled it. */
async function typeAndSave(app: AppSession, selector: string, text: string): Promise<void> {
  await page(app, `type(field(arguments[0]), arguments[1])`, selector, text);
  await app.waitFor(() => page<boolean>(app, `return !field(arguments[0]).nextElementSibling.disabled`, selector));
  await page(app, `field(arguments[0]).nextElementSibling.click()`, selector);
}

async function start(profile: Profile): Promise<AppSession> {
  const app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
  await openSettings(app);
  return app;
}

describe('the settings window in the desktop app', () => {
  const profile = newProfile();
  let app: AppSession;
  beforeAll(async () => {
    app = await start(profile);
  });
  afterAll(async () => {
    await app?.invoke('set_provider_key', { provider: 'anthropic', key: '' });
    await app?.invoke('set_secret', { key: 'mcp:preset:slack:SLACK_BOT_TOKEN', value: '' });
    await app?.close();
  });

  it('opens with Ctrl+, on the keychain sentence, and every page renders (a screenshot of each is kept)', async () => {
    expect(await page<string>(app, `return dialog().querySelector('.zelkor-modal__subtitle').textContent.trim()`)).toBe(
      'Secrets are stored in your OS keychain and never leave this machine.',
    );
    for (const label of PAGES) {
      await showPage(app, label);
      await app.screenshot(`desktop-settings-${label.toLowerCase().replace(/ /g, '-')}`);
    }
  });

  it('saves and removes an Anthropic key in the keychain; the value is in no storage, field or answer', async () => {
    await showPage(app, 'API Keys');
    await typeAndSave(app, '#api-key-anthropic', ANTHROPIC_KEY);
    await waitForToast(app, 'Key saved', 'Anthropic');
    const flag = await app.invoke('has_provider_key', { provider: 'anthropic' });
    expect(flag).toEqual({ ok: true, value: true });
    await app.waitFor(() => page<boolean>(app, `return field('#api-key-anthropic').placeholder === '\u2022'.repeat(8) + '  (stored)'`));
    const traces = await page<string>(
      app,
      `return JSON.stringify({ local: { ...localStorage }, field: field('#api-key-anthropic').value, html: document.documentElement.outerHTML })`,
    );
    expect(traces).not.toContain(ANTHROPIC_KEY);
    expect(JSON.stringify(flag)).not.toContain(ANTHROPIC_KEY);

    await page(app, `dialog().querySelector('[aria-label="Remove stored key"]').click()`);
    await waitForToast(app, 'Key removed', 'Anthropic');
    expect(await app.invoke('has_provider_key', { provider: 'anthropic' })).toEqual({ ok: true, value: false });
  });

  it('saves and removes a preset credential for the Slack tool server', async () => {
    await showPage(app, 'Integrations');
    const input = '[aria-label="Slack Bot User OAuth token"]';
    await typeAndSave(app, input, SLACK_TOKEN);
    await waitForToast(app, 'Credential saved', 'Slack');
    expect(await app.invoke('has_secret', { key: 'mcp:preset:slack:SLACK_BOT_TOKEN' })).toEqual({ ok: true, value: true });
    expect(
      await page<string>(
        app,
        `return JSON.stringify({ ...localStorage }) + document.documentElement.outerHTML + field(arguments[0]).value`,
        input,
      ),
    ).not.toContain(SLACK_TOKEN);
    await page(app, `field(arguments[0]).parentElement.querySelector('[aria-label="Remove stored value"]').click()`, input);
    await waitForToast(app, 'Credential removed', 'Slack');
    expect(await app.invoke('has_secret', { key: 'mcp:preset:slack:SLACK_BOT_TOKEN' })).toEqual({ ok: true, value: false });
  });

  it('a saved key reads "(stored)" after a restart, and the daemon set as the Ollama server lists and tests its model', async () => {
    await showPage(app, 'API Keys');
    await typeAndSave(app, '#api-key-anthropic', ANTHROPIC_KEY);
    await waitForToast(app, 'Key saved', 'Anthropic');
    await showPage(app, 'Models');
    await page(app, `type(field('#ollama-base-url-control'), arguments[0], 'change')`, daemonOrigin);
    expect(await page<string | null>(app, `return localStorage.getItem('zelkor.layout.ollamaBaseUrl')`)).toBe(JSON.stringify(daemonOrigin));
    // WebKit writes local storage to disk behind a short timer; give it that time before the app goes.
    await new Promise((r) => setTimeout(r, 1500));
    await app.close();

    daemonRequests.length = 0;
    app = await start(profile);
    await showPage(app, 'API Keys');
    await app.waitFor(() => page<boolean>(app, `return field('#api-key-anthropic').placeholder === '\u2022'.repeat(8) + '  (stored)'`));

    await showPage(app, 'Models');
    await app.waitFor(() =>
      page<boolean>(
        app,
        `return [...document.querySelectorAll('#zelkor-settings-model-suggestions option')].map((o) => o.value).join() === 'qwen2.5:7b,phi4-mini:latest'`,
      ),
    );
    await page(app, `type(field('[aria-label="Default model id"]'), 'qwen2.5:7b', 'change')`);
    await page(app, `field('[aria-label="Test the default model connection"]').click()`);
    await app.waitFor(() => page<boolean>(app, `return !!dialog().querySelector('.zelkor-settings__note--ok')`), 15_000);
    const result = await page<string>(
      app,
      `return dialog().querySelector('.zelkor-settings__note--ok .zelkor-settings__note-text').textContent.trim()`,
    );
    expect(result).toMatch(new RegExp(`^Model answered in \\d+ ms \\("${recordedReply.slice(0, 40).replace(/[!?.()]/g, '\\$&')}"\\)\\.$`));
    await app.screenshot('desktop-settings-models-daemon');
    // Asked once this run: leaving and coming back does not ask again.
    await showPage(app, 'General');
    await showPage(app, 'Models');
    expect(daemonRequests.filter((r) => r === 'GET /api/tags')).toHaveLength(1);
    expect(daemonRequests).toContain('POST /v1/chat/completions');
  });

  it('with the daemon stopped, the next start says it is not running', async () => {
    await app.close();
    await new Promise<void>((done) => daemon.close(() => done()));
    app = await start(profile);
    await showPage(app, 'Models');
    await app.waitFor(
      () => page<boolean>(app, `return dialog().textContent.includes("Ollama daemon isn't running. Start it, then install a model.")`),
      15_000,
    );
    expect(
      await page<string[]>(app, `return [...document.querySelectorAll('#zelkor-settings-model-suggestions option')].map((o) => o.value)`),
    ).toEqual(['llama3.2', 'qwen3', 'mistral-small']);
  });
});
