import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';

// The properties panel in the real app with Cloudflare chosen as the deploy target: the deploy findings of
// local tool servers on the canvas and in the inspector, and a Render Document edited and exported.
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
  async function exported(): Promise<{ graph: { nodes: { kind: string; name: string; data: Record<string, unknown> }[] } }> {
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
    return JSON.parse(text) as { graph: { nodes: { kind: string; name: string; data: Record<string, unknown> }[] } };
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
});
