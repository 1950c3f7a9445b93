import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';

// Connectors in the desktop app with the real keychain, as a new user would: the built-in REST connector
// installed against a local API, its token stored, a step from the palette run after a manual trigger, and the
// workflow's steps packaged into a file that carries neither the address nor the token.
const SERVICE = `zelkor-agent-studio-e2e-connectors-${process.pid}`;
const TOKEN = `tok-${process.pid}-connector-bearer-value`;

interface GraphNode {
  id: string;
  name: string;
  kind: string;
  ports: { id: string; name: string; role: string }[];
  data: Record<string, unknown>;
}

describe('connectors in the desktop app', () => {
  const profile: Profile = newProfile();
  let app: AppSession;
  let server: Server;
  let base = '';
  const seen: { method: string; url: string; authorization?: string }[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      seen.push({ method: req.method ?? '', url: req.url ?? '', authorization: req.headers.authorization });
      req.resume();
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id: 'r-17', amount: 12.5, status: 'paid' }));
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
  }, 60_000);

  afterAll(async () => {
    await app?.close();
    await new Promise((r) => server.close(r));
  });

  /** Clicks the first button inside `scope` whose trimmed text (or aria-label) is `label`. */
  const press = (scope: string, label: string) =>
    app.execute<boolean>(
      `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] || x.getAttribute('aria-label') === arguments[1]);
       if (b && !b.disabled) { b.click(); return true; } return false;`,
      scope,
      label,
    );
  const fill = (selector: string, value: string) =>
    app.execute<boolean>(
      `const el = document.querySelector(arguments[0]); if (!el) return false;
       el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      selector,
      value,
    );
  const text = (selector: string) => app.execute<string>('return document.querySelector(arguments[0])?.textContent ?? ""', selector);
  const toastSummaries = () =>
    app.execute<string[]>('return [...document.querySelectorAll(".zelkor-toast__summary")].map((e) => e.textContent.trim())');
  const waitToast = (summary: string) => app.waitFor(async () => (await toastSummaries()).includes(summary), 15_000);
  const clickMenu = async (menu: string, item: string) => {
    await app.execute(
      `[...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === arguments[0])?.click();`,
      menu,
    );
    await app.waitFor(() =>
      app.execute<boolean>(
        `const e = [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim() === arguments[0]);
         if (e) e.click(); return !!e;`,
        item,
      ),
    );
  };

  it('installs the REST connector, keeps its token in the keychain only, runs a palette step and packages it', async () => {
    await clickMenu('Window', 'Connections');
    await app.waitFor(async () => (await text('app-connections-panel')).includes('REST API (generic)'), 15_000);

    // Install the built-in REST connector with a new connection to the local API.
    await app.click('app-connections-panel [data-connector-id="builtin:cx-rest-api"]');
    await app.waitFor(() => fill('[data-connector-install] input[data-config-field="baseUrl"]', base));
    await app.waitFor(() => press('[data-connector-install]', 'Install connector'));
    await waitToast('Connector installed');

    // Store the token through the editor of the new connection.
    await app.click('app-connections-panel app-panel-card[data-connection-id]');
    await app.waitFor(async () => (await text('[data-connection-editor]')).includes('apiToken'));
    const connectionId = await app.execute<string>(
      'return document.querySelector("app-connections-panel app-panel-card[data-connection-id]").getAttribute("data-connection-id")',
    );
    await app.waitFor(() => fill('[data-secret-row="apiToken"] input[type="password"]', TOKEN));
    await app.waitFor(() => press('[data-secret-row="apiToken"]', 'Save'));
    await waitToast('Secret saved');
    expect(await app.invoke('has_secret', { key: `conn:${connectionId}:apiToken` })).toEqual({ ok: true, value: true });
    await app.waitFor(async () => (await text('[data-secret-row="apiToken"]')).includes('Stored on this machine'));
    const leaked = await app.execute<boolean>(
      `return document.documentElement.outerHTML.includes(arguments[0]) ||
              [...document.querySelectorAll('input, textarea')].some((e) => e.value.includes(arguments[0]));`,
      TOKEN,
    );
    expect(leaked).toBe(false);
    await press('[data-connection-editor]', 'Cancel');

    // A manual trigger and "Get one record" from the palette, run one after the other.
    await app.execute('document.querySelector(\'[role="tab"][data-tab-id="agents"]\')?.click()');
    for (const entry of ['trigger-manual', 'connector-step:cx-rest-api:get-record']) {
      await app.waitFor(() =>
        app.execute<boolean>(
          'const b = document.querySelector(`app-agents-palette [data-entry-id="${arguments[0]}"]`); b?.click(); return !!b;',
          entry,
        ),
      );
    }
    let nodes: GraphNode[] = [];
    await app.waitFor(async () => {
      nodes = (await app.execute<{ nodes: GraphNode[] }>('return window.__zelkorTest.assistant.graph()')).nodes;
      return nodes.length === 2;
    });
    const trigger = nodes.find((n) => n.kind === 'manual-trigger')!;
    const step = nodes.find((n) => n.kind === 'http-request')!;
    expect(step.name).toBe('Get one record');
    expect(step.data['connectionId']).toBe(connectionId);
    const out = trigger.ports.find((p) => p.role === 'message-out')!;
    const into = step.ports.find((p) => p.role === 'message-in')!;
    // The two nodes as the palette made them, handed off one to the other, opened with File ▸ Import (dragging a
    // wire on the canvas is not scripted here) and run with the Run button.
    const spec = {
      version: 1,
      id: 'wf-connector-run',
      name: 'Record lookup',
      graph: { nodes, connections: [{ id: 'c1', outputId: `${out.id}-out`, inputId: `${into.id}-in`, kind: 'handoff' }] },
      savedAt: '2026-01-01T00:00:00.000Z',
    };
    const specPath = join(profile.home, 'record-lookup.zelkor.json');
    writeFileSync(specPath, JSON.stringify(spec));
    queueDialogAnswer(profile, specPath);
    await app.pressButton('app-toolbar', 'File');
    await app.waitFor(() =>
      app.execute<boolean>(
        `const item = [...document.querySelectorAll('app-toolbar [role=menuitem]')].find((el) => el.textContent.trim() === 'Import');
         item?.click();
         return !!item;`,
      ),
    );
    await app.waitFor(async () => (await text('.zelkor-statusbar__name')) === 'Record lookup', 15_000);
    await app.execute(`[...document.querySelectorAll('app-sidebar .zelkor-tab')].find((t) => t.textContent.trim() === 'Runs')?.click()`);
    await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("#zelkor-run-input")'));
    await app.execute(
      `const box = document.querySelector('#zelkor-run-input');
       box.value = arguments[0];
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
      JSON.stringify({ id: 'r-17' }),
    );
    await app.pressButton('app-runs-panel', 'Run');
    const consoleLines = () =>
      app.execute<string[]>(
        'return [...document.querySelectorAll("app-bottom-terminal .zelkor-console__message")].map((e) => e.textContent.trim())',
      );
    await app.execute(
      `[...document.querySelectorAll('app-bottom-terminal .zelkor-console__tab')].find((t) => t.textContent.trim().startsWith('Run'))?.click()`,
    );
    await app.waitFor(async () => (await consoleLines()).some((line) => /^Run (completed|failed)/.test(line)), 30_000);
    expect(await consoleLines()).toContain('Run completed.');
    expect(seen).toEqual([{ method: 'GET', url: '/records/r-17', authorization: `Bearer ${TOKEN}` }]);

    // Package the workflow's step through the scripted save dialog.
    const path = join(profile.home, 'record-lookup.connector.json');
    await app.execute('document.querySelector(\'[role="tab"][data-tab-id="connections"]\')?.click()');
    await app.waitFor(() => press('app-connections-panel', "Package this workflow's steps as a connector"));
    await app.waitFor(async () => (await text('[data-connector-package]')).includes('1 selected'));
    queueDialogAnswer(profile, path);
    await app.waitFor(() => press('[data-connector-package]', 'Download connector'));
    await waitToast('Connector packaged');
    const written = readFileSync(path, 'utf8');
    const bundle = JSON.parse(written) as {
      connection: { configFields: { name: string; required?: boolean; default?: string }[]; secretFields: { name: string }[] };
      steps: { id: string; data: Record<string, unknown> }[];
    };
    expect(bundle.connection.configFields).toEqual([{ name: 'baseUrl', label: 'Base url', required: true }]);
    expect(bundle.connection.secretFields.map((f) => f.name)).toEqual(['apiToken']);
    expect(bundle.steps.map((s) => s.id)).toEqual(['get-one-record']);
    expect(written).not.toContain(base);
    expect(written).not.toContain(TOKEN);
    expect(written).not.toContain(connectionId);
    await app.screenshot('connectors-packaged');
  }, 120_000);
});
