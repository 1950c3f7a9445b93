import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type StandIn, consentRedirect, startToolServerStandIn } from '../../ui/app/tools/testing/tool-server-stand-ins';
import { fakeBrowser } from './fake-browser';
import { AppSession, databaseDump, graphNode, newProfile, queueDialogAnswer, type Profile } from './harness';

// The properties panel in the real app with Cloudflare chosen as the deploy target: the deploy findings of
// local tool servers on the canvas and in the inspector, a Render Document edited and exported, a tool-server
// override kept in the keychain, an OAuth sign-in from the form, and HTTP and SQL steps configured in the form
// and run with the Run button against a local API and the suite's PostgreSQL.
const HELPERS = `
window.__propsTest = {
  addFromPalette(search, label) {
    const box = document.querySelector('app-agents-palette input[type="search"], app-agents-palette [role="searchbox"]');
    box.value = search;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    return new Promise((done) => setTimeout(() => {
      const items = [...document.querySelectorAll('app-agents-palette .zelkor-palette__item')];
      const item = items.find((el) => el.textContent.trim() === label);
      if (!item) throw new Error('no palette item ' + label + ' among ' + items.map((el) => el.textContent.trim()).join(', '));
      item.click();
      done(true);
    }, 50));
  },
  badges(label) {
    return [...document.querySelectorAll('app-capability-finding-overlay button')].filter((b) => b.getAttribute('aria-label') === label);
  },
  findings() {
    return [...document.querySelectorAll('app-properties-panel .zelkor-props__finding')].map((el) => ({
      text: el.textContent.replace(/\\s+/g, ' ').trim(),
      warning: !!el.querySelector('.ti-alert-triangle'),
    }));
  },
  press(scope, label) {
    const items = [...document.querySelectorAll(scope + ' [role="menuitem"]')];
    const item = items.find((el) => el.textContent.trim() === label);
    if (!item) throw new Error('no menu item ' + label);
    item.click();
  },
};`;

interface ExportedNode {
  id: string;
  kind: string;
  name: string;
  data: Record<string, unknown>;
  ports: { id: string; name: string; role: string }[];
}

const DEPLOY_LABEL = '1 problem would prevent this node from being deployed to the cloud';
const SWAP = 'Swap it for the remote "Email (send-only)" server, listed under Remote MCP in the palette.';

describe('the properties panel in the desktop app', () => {
  let app: AppSession;
  let profile: Profile;

  const page = <T>(script: string, ...args: unknown[]) => app.execute<T>(script, ...args);

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile);
    // The deploy target as the settings window stores it; read at start-up.
    await page(
      `window.__oldPage = true; localStorage.setItem('zelkor.layout.cloudProvider', JSON.stringify('cloudflare')); location.reload();`,
    );
    await app.waitFor(
      async () =>
        page<boolean>(
          'return !window.__oldPage && !!document.querySelector(\'app-graph-canvas canvas[aria-label="Workflow canvas"]\') && !!window.__zelkorTest',
        ),
      30_000,
    );
    await page(HELPERS);
    const tab = `[...document.querySelectorAll('app-sidebar .zelkor-tab')].find((t) => t.textContent.trim() === 'Properties')`;
    await app.waitFor(async () => page<boolean>(`return !!${tab}`));
    await page(`${tab}.click()`);
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("app-properties-panel")'));
  }, 60_000);
  afterAll(async () => {
    await app?.close();
  });

  async function type(selector: string, text: string): Promise<void> {
    await page('document.querySelector(arguments[0]).focus()', selector);
    for (const ch of text) await app.keys([ch]);
  }

  async function clear(selector: string): Promise<void> {
    await page('document.querySelector(arguments[0]).focus()', selector);
    await app.keys(['\uE009', 'a']);
    await app.keys(['\uE003']);
  }

  let exports = 0;
  async function exported(): Promise<{ graph: { nodes: ExportedNode[] } }> {
    exports += 1;
    const target = join(profile.home, `properties-${exports}.zelkor.json`);
    queueDialogAnswer(profile, target, exports);
    await page('window.__propsTest.press("app-toolbar", "File")');
    await app.waitFor(async () =>
      page<boolean>(
        'return [...document.querySelectorAll("app-toolbar [role=menuitem]")].some((el) => el.textContent.trim() === "Export")',
      ),
    );
    await page('window.__propsTest.press("app-toolbar", "Export")');
    let text = '';
    await app.waitFor(async () => {
      try {
        text = readFileSync(target, 'utf8');
        return text.length > 0;
      } catch {
        return false;
      }
    });
    return JSON.parse(text) as { graph: { nodes: ExportedNode[] } };
  }

  it('a local Email server is marked amber as a deploy problem with its remote twin named; Jira without that sentence', async () => {
    await app.executeAsync('window.__propsTest.addFromPalette("email", "Email").then(arguments[arguments.length - 1])');
    await app.waitFor(async () => page<boolean>('return window.__propsTest.findings().length > 0'));
    const emailFindings = await page<{ text: string; warning: boolean }[]>('return window.__propsTest.findings()');
    expect(emailFindings).toHaveLength(1);
    expect(emailFindings[0]!.warning).toBe(true);
    expect(emailFindings[0]!.text.startsWith('Deploy"Email" (mcp-tool)')).toBe(true);
    expect(emailFindings[0]!.text.endsWith(SWAP)).toBe(true);

    await app.executeAsync('window.__propsTest.addFromPalette("jira", "Jira").then(arguments[arguments.length - 1])');
    await app.waitFor(async () => page<boolean>(`return document.querySelector('#panel-prop-name').value === 'Jira'`));
    await app.waitFor(async () => page<boolean>('return window.__propsTest.findings().length > 0'));
    const jiraFindings = await page<{ text: string; warning: boolean }[]>('return window.__propsTest.findings()');
    expect(jiraFindings).toHaveLength(1);
    expect(jiraFindings[0]!.warning).toBe(true);
    expect(jiraFindings[0]!.text).not.toContain('Swap it');

    // Both nodes carry the amber badge; the Email one's popover ends with the swap sentence, tagged Deploy.
    await app.waitFor(async () => page<boolean>('return window.__propsTest.badges(arguments[0]).length === 2', DEPLOY_LABEL));
    const badges: { amber: boolean; popover: string }[] = [];
    for (const index of [0, 1]) {
      const badge = `window.__propsTest.badges(${JSON.stringify(DEPLOY_LABEL)})[${index}]`;
      await page(`${badge}.click()`);
      await app.waitFor(async () => page<boolean>(`return !!${badge}.parentElement.querySelector('.zelkor-popover')`));
      badges.push(
        await page<{ amber: boolean; popover: string }>(
          `const b = ${badge}; return { amber: b.classList.contains('zelkor-badge--amber'),
             popover: b.parentElement.querySelector('.zelkor-popover').textContent.replace(/\\s+/g, ' ').trim() }`,
        ),
      );
      await page(`${badge}.click()`);
    }
    expect(badges.every((b) => b.amber)).toBe(true);
    expect(badges.some((b) => b.popover.includes(SWAP) && b.popover.endsWith('Deploy'))).toBe(true);
    expect(badges.filter((b) => b.popover.includes('Swap it'))).toHaveLength(1);
    await app.screenshot('desktop-properties-deploy-findings');
  });

  it('a Render Document: a new name, a margin typed and cleared; the export holds the name and no layout', async () => {
    await app.executeAsync('window.__propsTest.addFromPalette("render", "Render Document").then(arguments[arguments.length - 1])');
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("#panel-dlv-margin")'), 15_000);
    await clear('#panel-prop-name');
    await type('#panel-prop-name', 'Monthly report');
    await type('#panel-dlv-margin', '12');
    let file = await exported();
    let node = file.graph.nodes.find((n) => n.kind === 'render-document')!;
    expect(node.name).toBe('Monthly report');
    expect(node.data['layout']).toEqual({ marginMm: 12 });

    await clear('#panel-dlv-margin');
    await app.keys(['\uE004']);
    file = await exported();
    node = file.graph.nodes.find((n) => n.kind === 'render-document')!;
    expect(node.name).toBe('Monthly report');
    expect('layout' in node.data).toBe(false);

    // The full view of the same node, through the panel's expand button.
    await page(`document.querySelector('app-properties-panel button[title^="Expand to full view"]').click()`);
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("#dialog-prop-name")'));
    expect(await page<string>('return document.querySelector("#dialog-prop-name").value')).toBe('Monthly report');
    expect(await page<string>('return document.querySelector("app-properties-dialog").textContent')).toContain(
      'Monthly report · Render Document',
    );
    await app.screenshot('desktop-properties-dialog');
  });

  /** Clicks the first element of the selector whose text, trimmed, is `text`. */
  async function clickText(selector: string, text: string): Promise<void> {
    const found = await page<boolean>(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
       if (el) el.click();
       return !!el;`,
      selector,
      text,
    );
    expect(found, `${selector} "${text}"`).toBe(true);
  }

  const textOf = (selector: string) => page<string>('return document.querySelector(arguments[0])?.textContent ?? ""', selector);

  /** Imports a saved workflow of a manual trigger handing off to one step, saves it, and selects the step. */
  async function openWithStep(name: string, step: ReturnType<typeof graphNode>): Promise<void> {
    const path = join(profile.home, `${name}.zelkor.json`);
    const trigger = { ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger', position: { x: 300, y: 200 } };
    const graph = {
      nodes: [trigger, { ...step, position: { x: 620, y: 200 } }],
      connections: [{ id: 'c1', outputId: 't.out-out', inputId: `${step.id}.in-in`, kind: 'handoff' }],
    };
    writeFileSync(path, JSON.stringify({ version: 1, id: `wf-${name}`, name, graph, savedAt: '2026-01-01T00:00:00.000Z' }));
    exports += 1;
    queueDialogAnswer(profile, path, exports);
    await page('window.__propsTest.press("app-toolbar", "File")');
    await app.waitFor(async () =>
      page<boolean>(
        'return [...document.querySelectorAll("app-toolbar [role=menuitem]")].some((el) => el.textContent.trim() === "Import")',
      ),
    );
    await page('window.__propsTest.press("app-toolbar", "Import")');
    await app.waitFor(async () => (await textOf('.zelkor-statusbar__name')) === name, 15_000);
    await app.keys(['\uE009', 's']);
    await app.waitFor(async () => !(await textOf('.zelkor-statusbar')).includes('unsaved'));
    await page('window.__zelkorTest.select(arguments[0])', step.id);
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("app-data-step-section")'), 15_000);
  }

  /** The Run button of the runs panel with the task typed in; resolves once the console says the run completed. */
  async function runFromPanel(task: string): Promise<void> {
    await clickText('app-sidebar .zelkor-tab', 'Runs');
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("#zelkor-run-input")'));
    await page(
      `const box = document.querySelector('#zelkor-run-input');
       box.value = arguments[0];
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
      task,
    );
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await clickText('app-bottom-terminal .zelkor-console__tab', 'Run');
    await app.waitFor(
      async () =>
        page<boolean>(
          `return [...document.querySelectorAll('app-bottom-terminal .zelkor-console__message')].some((e) => /Run (completed|failed)|\\bfailed\\b/.test(e.textContent))`,
        ),
      30_000,
    );
    const lines = await page<string[]>(
      'return [...document.querySelectorAll("app-bottom-terminal .zelkor-console__message")].map((e) => e.textContent.trim())',
    );
    expect(lines).toContain('Run completed.');
    await clickText('app-sidebar .zelkor-tab', 'Properties');
  }

  it('a Slack node override goes to the keychain only, and another node forgets what was typed', async () => {
    const token = `xoxb-${process.pid}-typed-override`;
    await app.executeAsync('window.__propsTest.addFromPalette("slack", "Slack").then(arguments[arguments.length - 1])');
    await app.waitFor(async () =>
      (await textOf('app-tool-section')).includes('Credentials missing — set application defaults in Settings.'),
    );
    const id = (await exported()).graph.nodes.find((n) => n.name === 'Slack')!.id;
    await clickText('app-tool-section button', 'Advanced');
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("#panel-tool-secret-SLACK_BOT_TOKEN")'));
    expect(await page<string>('return document.querySelector("#panel-tool-secret-SLACK_BOT_TOKEN").type')).toBe('password');
    await type('#panel-tool-secret-SLACK_BOT_TOKEN', token);
    await clickText('app-tool-section button', 'Save');
    await app.waitFor(async () => (await textOf('app-tool-section')).includes('Using node overrides — see Advanced below.'), 15_000);
    expect(await app.invoke('has_secret', { key: `mcp:${id}:SLACK_BOT_TOKEN` })).toEqual({ ok: true, value: true });
    const file = await exported();
    expect(JSON.stringify(file)).not.toContain(token);
    expect(await databaseDump(app)).not.toContain(token);

    await type('#panel-tool-secret-SLACK_BOT_TOKEN', 'half-typed');
    await app.executeAsync('window.__propsTest.addFromPalette("transform", "Transform").then(arguments[arguments.length - 1])');
    await app.waitFor(async () => page<boolean>('return !document.querySelector("app-tool-section")'));
    await page('window.__zelkorTest.select(arguments[0])', id);
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("app-tool-section")'));
    expect(await page<boolean>('return !!document.querySelector("#panel-tool-secret-SLACK_BOT_TOKEN")')).toBe(false);
    await clickText('app-tool-section button', 'Advanced');
    await app.waitFor(async () => page<boolean>('return !!document.querySelector("#panel-tool-secret-SLACK_BOT_TOKEN")'));
    expect(await page<string>('return document.querySelector("#panel-tool-secret-SLACK_BOT_TOKEN").value')).toBe('');
  });

  describe('an HTTP Request configured in the form', () => {
    const token = `crm-${process.pid}-bearer`;
    let server: Server;
    let base = '';
    const seen: { url: string; authorization?: string; accept?: string }[] = [];

    beforeAll(async () => {
      server = createServer((req, res) => {
        seen.push({ url: req.url ?? '', authorization: req.headers.authorization, accept: req.headers.accept });
        req.resume();
        req.on('end', () => res.writeHead(200, { 'content-type': 'application/json' }).end('{"contacts":[{"id":7}]}'));
      });
      await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
      await app.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__zelkorTest.saveConnections(arguments[0]).then(() => done(true), (error) => done(String(error)));`,
        [
          {
            id: 'conn-crm',
            name: 'CRM',
            type: 'http',
            auth: { mode: 'bearer', secretKey: 'token' },
            config: { baseUrl: base },
            secrets: { token },
          },
          {
            id: 'conn-billing',
            name: 'Billing',
            type: 'http',
            auth: { mode: 'bearer', secretKey: 'token' },
            config: { baseUrl: base },
            declaredSecrets: ['token'],
          },
        ],
      );
    });
    afterAll(() => new Promise<void>((done) => server.close(() => done())));

    it('lists the connections with their secrets, stores the request and runs it with the bearer token', async () => {
      await openWithStep('Contacts sync', {
        ...graphNode('h', 'http-request', { method: 'GET', url: '', responseMode: 'json', bodyMode: 'none', pagination: { mode: 'none' } }),
        name: 'HTTP Request',
      });
      await page('document.querySelector("app-data-step-section p-select .p-select-dropdown").click()');
      const options = () =>
        page<{ text: string; disabled: boolean }[]>(
          `return [...document.querySelectorAll('[role="option"]')].map((o) => ({
             text: o.textContent.replace(/\\s+/g, ' ').trim(),
             disabled: o.getAttribute('aria-disabled') === 'true' || o.classList.contains('p-disabled'),
           }))`,
        );
      await app.waitFor(async () => (await options()).length === 2, 15_000);
      // The store lists connections by name.
      expect(await options()).toEqual([
        { text: 'Billing (conn-billing) http · 0/1 secrets', disabled: true },
        { text: 'CRM (conn-crm) http · 1/1 secrets', disabled: false },
      ]);
      // Closed with its own button: Escape would also clear the canvas selection. On a loaded machine a click that
      // lands while the list is still opening can be lost, so it is given again if the list stays.
      for (let attempt = 0; attempt < 3 && (await options()).length > 0; attempt++) {
        await page('document.querySelector("app-data-step-section p-select .p-select-dropdown").click()');
        await app.waitFor(async () => (await options()).length === 0, 4000).catch(() => undefined);
      }
      expect(await options()).toEqual([]);
      await type('#panel-step-connection', 'conn-x');
      await app.waitFor(async () =>
        (await textOf('app-data-step-section .zelkor-props__issue')).includes('"conn-x" matches no known connection on this host.'),
      );
      await clear('#panel-step-connection');
      await type('#panel-step-connection', 'conn-crm');
      await app.waitFor(async () => !(await textOf('app-data-step-section')).includes('matches no known connection'));

      await type('input[aria-label="Request URL or path"]', '/v1/contacts?since={{since}}');
      await page('document.querySelector(\'button[title="Add a query parameter"]\').click()');
      await app.waitFor(async () => page<boolean>('return !!document.querySelector(\'input[aria-label="Query parameter 1 name"]\')'));
      await type('input[aria-label="Query parameter 1 name"]', 'updated_since');
      await type('input[aria-label="Query parameter 1 value"]', '{{since}}');
      await page('document.querySelector(\'button[title="Add a header"]\').click()');
      await app.waitFor(async () => page<boolean>('return !!document.querySelector(\'input[aria-label="Header 1 name"]\')'));
      await type('input[aria-label="Header 1 name"]', 'Accept');
      await type('input[aria-label="Header 1 value"]', 'application/json');

      const file = await exported();
      const step = file.graph.nodes.find((n) => n.kind === 'http-request')!;
      expect(step.data).toMatchObject({
        connectionId: 'conn-crm',
        url: '/v1/contacts?since={{since}}',
        query: [{ key: 'updated_since', value: '{{since}}' }],
        headers: [{ key: 'Accept', value: 'application/json' }],
      });
      await runFromPanel('{"since":"2024-01-01"}');
      expect(seen).toHaveLength(1);
      const url = new URL(seen[0]!.url, base);
      expect(url.pathname).toBe('/v1/contacts');
      expect(url.searchParams.get('since')).toBe('2024-01-01');
      expect(url.searchParams.get('updated_since')).toBe('2024-01-01');
      expect(seen[0]).toMatchObject({ authorization: `Bearer ${token}`, accept: 'application/json' });
      expect(await databaseDump(app)).not.toContain(token);
    });
  });

  describe('a Remote MCP (OAuth) node signed in from the form', () => {
    let standIn: StandIn;
    let opened = '';

    beforeAll(async () => {
      opened = fakeBrowser(profile);
      standIn = await startToolServerStandIn({ oauth: true });
    });
    afterAll(async () => {
      await standIn?.close();
    });

    it('Connect signs in through the system browser; Disconnect clears the sign-in', async () => {
      await app.executeAsync('window.__propsTest.addFromPalette("oauth", "Remote MCP (OAuth)").then(arguments[arguments.length - 1])');
      await app.waitFor(async () => page<boolean>('return !!document.querySelector("#panel-tool-url")'), 15_000);
      expect(await textOf('app-tool-section')).toContain('Not connected — click Connect to sign in.');
      await type('#panel-tool-url', standIn.mcpUrl);
      await clickText('app-tool-section button', 'Connect');
      await app.waitFor(async () => existsSync(opened) && readFileSync(opened, 'utf8').includes('/authorize?'), 20_000);
      const redirect = await consentRedirect(readFileSync(opened, 'utf8').trim().split('\n').at(-1)!);
      expect((await fetch(redirect)).status).toBe(200);
      await app.waitFor(async () => (await textOf('app-tool-section')).includes('Connected — this agent tool is ready to use.'), 20_000);
      expect(
        await page<boolean>(
          `return [...document.querySelectorAll('app-tool-section button')].some((b) => b.textContent.trim() === 'Reconnect')`,
        ),
      ).toBe(true);
      await page(`document.querySelector('app-tool-section button[title="Disconnect (clear stored tokens)"]').click()`);
      await app.waitFor(async () => (await textOf('app-tool-section')).includes('Not connected — click Connect to sign in.'), 10_000);
      await app.waitFor(async () => (await textOf('.zelkor-toast-region')).includes('Disconnected'));
    });
  });

  const dsn = process.env['ZELKOR_TEST_PG_DSN'];
  it.skipIf(!dsn)('a SQL Query configured in the form binds its ":since" parameter and returns the rows', async () => {
    const url = new URL(dsn!);
    await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.saveConnections(arguments[0]).then(() => done(true), (error) => done(String(error)));`,
      [
        {
          id: 'conn-warehouse',
          name: 'Warehouse',
          type: 'sql',
          auth: { mode: 'none' },
          config: {
            driver: 'postgres',
            host: url.hostname,
            port: url.port,
            database: url.pathname.slice(1),
            user: decodeURIComponent(url.username),
          },
          secrets: { password: decodeURIComponent(url.password) },
        },
      ],
    );
    await openWithStep('Warehouse read', {
      ...graphNode('q', 'sql-query', { statement: '', params: [], resultKey: 'rows' }),
      name: 'SQL Query',
    });
    await type('#panel-step-connection', 'conn-warehouse');
    await app.waitFor(async () => !(await textOf('app-data-step-section')).includes('matches no known connection'));
    await type('#panel-step-statement', "select cast(:since as text) as since, 'open' as status");
    await page('document.querySelector(\'button[title="Add a parameter"]\').click()');
    await app.waitFor(async () => page<boolean>('return !!document.querySelector(\'input[aria-label="Parameter 1 name"]\')'));
    await type('input[aria-label="Parameter 1 name"]', 'since');
    await type('input[aria-label="Parameter 1 expression"]', '$.since');

    const step = (await exported()).graph.nodes.find((n) => n.kind === 'sql-query')!;
    expect(step.data).toMatchObject({ connectionId: 'conn-warehouse', params: [{ name: 'since', expression: '$.since' }] });
    await runFromPanel('{"since":"2024-01-01"}');
    // The step's entry in the run's trace opens on its output: the bound value came back as a row.
    await clickText('app-sidebar .zelkor-tab', 'Runs');
    const head = `[...document.querySelectorAll('app-runs-panel .zelkor-runs__entry-head')]
         .find((h) => h.querySelector('.zelkor-runs__entry-label')?.textContent.trim() === 'SQL Query completed')`;
    await app.waitFor(async () => page<boolean>(`return !!${head}`), 15_000);
    await page(
      `[...document.querySelectorAll('app-runs-panel .zelkor-runs__entry-head')]
         .find((h) => h.querySelector('.zelkor-runs__entry-label')?.textContent.trim() === 'SQL Query completed')
         .click()`,
    );
    const detail = async () =>
      page<string>(
        `const entry = [...document.querySelectorAll('app-runs-panel .zelkor-runs__entry')].find((e) => e.textContent.includes('SQL Query completed'));
         return entry?.querySelector('.zelkor-runs__entry-detail pre')?.textContent ?? ''`,
      );
    await app.waitFor(async () => (await detail()).length > 0);
    const output = JSON.parse(await detail()) as { rows: unknown[] };
    expect(output.rows).toEqual([{ since: '2024-01-01', status: 'open' }]);
  });
});
