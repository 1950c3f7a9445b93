import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { AppSession, appPath, newProfile, ROOT, type Profile } from './harness';

// A local tool server that answers the handshake and then stays: it does not end when its input closes, so only
// the app can end it.
const TOOL_SERVER = `
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
writeFileSync(process.argv[2], String(process.pid));
createInterface({ input: process.stdin }).on('line', (line) => {
  const message = JSON.parse(line);
  if (message.id === undefined) return;
  const result = message.method === 'tools/list' ? { tools: [] } : {};
  process.stdout.write(JSON.stringify({ id: message.id, jsonrpc: '2.0', result }) + '\\n');
});
setTimeout(() => process.exit(0), 60_000); // bounded: a minute at most if nothing ends it
`;

/** The stand-in npm and npx of the streamed-command tests ("linger" starts a child and waits for it). */
const FAKE_BIN = resolve(ROOT, 'src/process/testdata/bin');

/** Running, not a zombie: a killed child of a killed app may wait for its new parent to reap it. */
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

async function until(check: () => boolean, timeoutMs: number): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return check();
}

/** The app process of this profile (WebKitWebDriver starts it, so its pid is found through /proc). */
function appPid(profile: Profile): number {
  const binary = appPath();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${profile.home}`)) {
        return Number(entry);
      }
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  throw new Error('the app process was not found');
}

function pidsIn(path: string): number[] {
  return readFileSync(path, 'utf8').split(/\s+/).filter(Boolean).map(Number);
}

describe('child processes and the end of the app', () => {
  // The three termination signals run the normal shutdown, which ends every child and its group; SIGKILL runs
  // nothing in the app, and the kernel's parent-death signal ends its direct children.
  const cases = [
    { signal: 'SIGTERM', shutdown: true },
    { signal: 'SIGINT', shutdown: true },
    { signal: 'SIGHUP', shutdown: true },
    { signal: 'SIGKILL', shutdown: false },
  ] as const;

  for (const c of cases) {
    it(`leaves no tool server or streamed command running after ${c.signal}`, { timeout: 120_000 }, async () => {
      const profile = newProfile();
      const script = join(profile.home, 'tool-server.mjs');
      writeFileSync(script, TOOL_SERVER);
      const work = join(profile.home, 'work');
      mkdirSync(work);
      writeFileSync(join(work, 'fake-mode'), 'linger');
      const app = await AppSession.start(profile, { PATH: `${FAKE_BIN}:${process.env['PATH']}` });
      // Ended by the test itself when it fails, so a failure leaves nothing running.
      const lingering: number[] = [];
      try {
        const serverPidFile = join(profile.home, 'server.pid');
        const connected = await app.invoke('mcp_connect', {
          serverId: 'node-1',
          command: process.execPath,
          args: [script, serverPidFile],
          envKeys: [],
          presetId: null,
        });
        expect(connected).toEqual({ ok: true, value: '{"tools":[]}' });
        const server = Number(readFileSync(serverPidFile, 'utf8'));
        lingering.push(server);
        // The streamed command answers only when its child ends, so it is started and left running.
        await app.execute(`window.__ZELKOR_IPC__.invoke('run_streamed_command', arguments[0]).catch(() => {}); return true;`, {
          requestId: 'deploy-1',
          cwd: work,
          program: 'npx',
          args: ['zelkor-aws', 'deploy'],
        });
        expect(await until(() => existsSync(join(work, 'pids')), 15_000)).toBe(true);
        const [command, grandchild] = pidsIn(join(work, 'pids')) as [number, number];
        lingering.push(command, grandchild);
        const host = appPid(profile);
        expect([server, command, grandchild].every(alive)).toBe(true);

        process.kill(host, c.signal);

        expect(await until(() => !alive(server), 10_000)).toBe(true);
        expect(await until(() => !alive(command), 10_000)).toBe(true);
        if (c.shutdown) {
          // The shutdown ends the command's whole group, and then the app itself ends.
          expect(await until(() => !alive(grandchild), 10_000)).toBe(true);
          expect(await until(() => !alive(host), 15_000)).toBe(true);
        }
      } finally {
        for (const pid of lingering.filter(alive)) {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {
            // already gone
          }
        }
        await app.close();
      }
    });
  }
});
