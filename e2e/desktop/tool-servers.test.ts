import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type StandIn, consentRedirect, startToolServerStandIn } from '../../ui/app/tools/testing/tool-server-stand-ins';
import { fakeBrowser } from './fake-browser';
import { AppSession, newProfile, queueDialogAnswer, ROOT, type Profile } from './harness';

// The real app, its keychain and its loopback receiver against the pinned reference tool servers: local ones
// through the host, remote ones through the web view's own fetch (they send no CORS headers).
const SERVICE = `zelkor-agent-studio-e2e-tools-${process.pid}`;
const BEARER = `bearer-${process.pid}-e2e-value`;
const ENV_SECRET = `env-${process.pid}-keychain-value`;
const SECRETS = ['mcp:n-everything:ZK_E2E_SECRET', 'mcp:n-remote:TOKEN', 'mcp:n-oauth:mcp-oauth:n-oauth'];
const EVERYTHING = resolve(ROOT, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const FILESYSTEM = resolve(ROOT, 'node_modules/@modelcontextprotocol/server-filesystem/dist/index.js');

interface Listing {
  definition: { name: string };
  nativeName: string;
}

function toolNode(id: string, name: string, data: Record<string, unknown>) {
  return { id, name, kind: 'mcp-tool', category: 'tool', icon: 'ti-plug', position: { x: 0, y: 0 }, ports: [], data };
}

/** The node processes started from this folder's server packages (found through /proc). */
function serverProcesses(marker: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const state = readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1]?.[0];
      if (state === 'Z' || state === 'X') continue;
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(marker)) found.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

describe('agent tools in the desktop app', () => {
  const profile: Profile = newProfile();
  const allowed = mkdtempSync(join(tmpdir(), 'zelkor-fs-allowed-'));
  const outside = join(mkdtempSync(join(tmpdir(), 'zelkor-fs-outside-')), 'secret.txt');
  let app: AppSession;
  let running = false;
  let opened: string;
  let bearerServer: StandIn;
  let oauthServer: StandIn;

  const everything = toolNode('n-everything', 'Everything', {
    transport: 'stdio',
    command: process.execPath,
    args: [EVERYTHING, 'stdio'],
    envKeys: ['ZK_E2E_SECRET'],
  });
  const filesystem = toolNode('n-files', 'Filesystem', { transport: 'stdio', command: process.execPath, args: [FILESYSTEM, allowed] });

  async function entry<T>(path: string, ...args: unknown[]): Promise<{ ok: boolean; value?: T; error?: string }> {
    return app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [area, name] = arguments[0].split('.');
       window.__zelkorTest[area][name](...arguments[1]).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
      path,
      args,
    );
  }

  const badgeShown = () =>
    app.execute<boolean>(
      'return [...document.querySelectorAll("[aria-label]")].some((e) => e.getAttribute("aria-label") === arguments[0])',
      '"Protected" is not connected. Select the node and click Connect to authorize. - click for details',
    );

  async function importWorkflow(node: ReturnType<typeof toolNode>): Promise<void> {
    const file = join(profile.home, 'protected.zelkor.json');
    const spec = {
      version: 1,
      id: 'wf-tools-e2e',
      name: 'Tools',
      graph: { nodes: [node], connections: [] },
      savedAt: '2026-01-01T00:00:00.000Z',
    };
    writeFileSync(file, JSON.stringify(spec, null, 2));
    queueDialogAnswer(profile, file);
    await app.execute(`[...document.querySelectorAll('.zelkor-toolbar button')].find((b) => b.textContent.trim() === 'File').click();`);
    await app.waitFor(() =>
      app.execute<boolean>(
        `const label = [...document.querySelectorAll('.zelkor-menu__label')].find((l) => l.textContent.trim() === 'Import');
         label?.closest('button')?.click();
         return !!label;`,
      ),
    );
  }

  beforeAll(async () => {
    writeFileSync(join(allowed, 'inside.txt'), 'inside text');
    writeFileSync(outside, 'outside text');
    opened = fakeBrowser(profile);
    bearerServer = await startToolServerStandIn({ bearerToken: BEARER });
    oauthServer = await startToolServerStandIn({ oauth: true, expiresIn: [30, 3600] });
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    running = true;
    await app.waitFor(async () => app.execute<boolean>('return !!window.__zelkorTest?.tools'), 30_000);
  }, 180_000);

  afterAll(async () => {
    // The app is closed by the last test already when it got that far.
    if (running) {
      for (const key of SECRETS) await app.invoke('set_secret', { key, value: '' });
      await app.close();
    }
    await bearerServer?.close();
    await oauthServer?.close();
  });

  it("lists a local server's tools under the node name and renders an image result", async () => {
    expect(await entry('tools.storeSecret', 'n-everything', 'ZK_E2E_SECRET', ENV_SECRET)).toEqual({ ok: true, value: null });
    const listed = await entry<Listing[]>('tools.list', everything);
    expect(listed.ok, listed.error).toBe(true);
    expect(listed.value!.map((tool) => tool.definition.name)).toContain('Everything_echo');
    const image = await entry<string>('tools.call', everything, 'get-tiny-image', '{}');
    expect(image.value).toBe("Here's the image you requested:\n[image]\nThe image above is the MCP logo.");
  });

  it('hands a keychain-backed environment value back only as "[redacted]"', async () => {
    const env = await entry<string>('tools.call', everything, 'get-env', '{}');
    expect(env.ok, env.error).toBe(true);
    expect(env.value).toContain('"ZK_E2E_SECRET": "[redacted]"');
    expect(env.value).not.toContain(ENV_SECRET);
  });

  it('gives a file outside the allowed folder as a tool error', async () => {
    const listed = await entry<Listing[]>('tools.list', filesystem);
    expect(listed.value!.map((tool) => tool.nativeName)).toContain('read_text_file');
    const inside = await entry<string>('tools.call', filesystem, 'read_text_file', JSON.stringify({ path: join(allowed, 'inside.txt') }));
    expect(inside.value).toBe('inside text');
    const refused = await entry<string>('tools.call', filesystem, 'read_text_file', JSON.stringify({ path: outside }));
    expect(refused.value).toMatch(/^Tool error: /);
    expect(refused.value).not.toContain('outside text');
  });

  it('reaches a remote server without CORS headers through the page with the keychain bearer token', async () => {
    const remote = toolNode('n-remote', 'Remote', { transport: 'sse', url: bearerServer.mcpUrl, authKey: 'TOKEN' });
    const missing = await entry<Listing[]>('tools.list', remote);
    expect(missing.error).toBe(
      '"Remote" has no token configured. Select the node and add its credentials, or set an application default in Settings > Integrations.',
    );
    await entry('tools.storeSecret', 'n-remote', 'TOKEN', BEARER);
    const listed = await entry<Listing[]>('tools.list', remote);
    expect(listed.ok, listed.error).toBe(true);
    expect(listed.value!.map((tool) => tool.definition.name)).toContain('Remote_echo');
    expect(await entry('tools.call', remote, 'echo', '{"message":"over http"}')).toEqual({ ok: true, value: 'Echo: over http' });
    const posts = bearerServer.requests.filter((request) => request.method === 'POST');
    expect(posts.length).toBeGreaterThanOrEqual(4);
    expect(posts.every((request) => request.authorization === `Bearer ${BEARER}`)).toBe(true);
  });

  it('signs in through the system browser and the loopback receiver, refreshes once, and signs out', async () => {
    const node = toolNode('n-oauth', 'Protected', { transport: 'sse', url: oauthServer.mcpUrl, authMode: 'oauth' });
    const before = await entry<Listing[]>('tools.list', node);
    expect(before.error).toBe('"Protected" is not connected. Select the node and click Connect to sign in.');
    // The node on the canvas (imported through File > Import) carries the not-connected badge until the sign-in.
    await importWorkflow({ ...node, position: { x: 560, y: 200 } });
    await app.waitFor(() => badgeShown(), 20_000);

    const connecting = entry<string>('oauth.connect', 'n-oauth', oauthServer.mcpUrl);
    // The fake system browser got the authorization page; the user consents and the provider redirects to the app.
    await app.waitFor(async () => existsSync(opened) && readFileSync(opened, 'utf8').includes('/authorize?'), 20_000);
    const page = readFileSync(opened, 'utf8').trim().split('\n').at(-1)!;
    const redirect = await consentRedirect(page);
    expect(redirect.startsWith('http://127.0.0.1:')).toBe(true);
    expect((await fetch(redirect)).status).toBe(200);
    const signedIn = await connecting;
    expect(signedIn.ok, signedIn.error).toBe(true);
    expect(await app.invoke('has_secret', { key: 'mcp:n-oauth:mcp-oauth:n-oauth' })).toEqual({ ok: true, value: true });
    await app.waitFor(async () => !(await badgeShown()), 10_000);
    await app.screenshot('desktop-tool-server-signed-in');

    // The first token lasts 30 s, inside the refresh margin: the next use refreshes it, the one after does not.
    const listed = await entry<Listing[]>('tools.list', node);
    expect(listed.ok, listed.error).toBe(true);
    expect(listed.value!.map((tool) => tool.definition.name)).toContain('Protected_echo');
    await entry('tools.call', node, 'echo', '{"message":"signed in"}');
    expect(oauthServer.grants).toEqual(['authorization_code', 'refresh_token']);

    await entry('oauth.disconnect', 'n-oauth');
    expect(await app.invoke('has_secret', { key: 'mcp:n-oauth:mcp-oauth:n-oauth' })).toEqual({ ok: true, value: false });
    const after = await entry<Listing[]>('tools.list', node);
    expect(after.error).toBe('"Protected" is not connected. Select the node and click Connect to sign in.');
  });

  it('leaves no tool server running after the app exits', async () => {
    expect(serverProcesses(EVERYTHING).length + serverProcesses(FILESYSTEM).length).toBeGreaterThan(0);
    for (const key of SECRETS) await app.invoke('set_secret', { key, value: '' });
    running = false;
    await app.close();
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline && serverProcesses(EVERYTHING).length + serverProcesses(FILESYSTEM).length > 0) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect([...serverProcesses(EVERYTHING), ...serverProcesses(FILESYSTEM)]).toEqual([]);
  });
});
