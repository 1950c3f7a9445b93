import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AppSession, appPath, newProfile, processEnded, type Profile } from './harness';

const EXECUTABLE = 'zelkor-agent-studio';
const QUESTION =
  'Zelkor Agent Studio 1.0.1 has been downloaded. Restart now to finish updating, or it will be installed automatically the next time you open the app.';

function run(program: string, args: string[]): void {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')} failed: ${result.stderr}`);
}

/** A release: its folder holds a small executable that writes how it was started into `marker`, and resources/. */
function buildRelease(work: string, marker: string): string {
  const folder = join(work, 'release');
  mkdirSync(join(folder, 'resources', 'deploy'), { recursive: true });
  writeFileSync(join(folder, EXECUTABLE), `#!/bin/sh\necho "$0" "$@" > '${marker}'\n`);
  chmodSync(join(folder, EXECUTABLE), 0o755);
  writeFileSync(join(folder, 'resources', 'deploy', 'release.txt'), '1.0.1');
  const archive = join(work, 'release.tar.gz');
  run('tar', ['-czf', archive, '-C', folder, EXECUTABLE, 'resources']);
  return archive;
}

/** A copy of the test build in a folder of its own, as a user who unpacked a release has it. */
function copyInstall(work: string): string {
  const folder = join(work, 'zelkor');
  mkdirSync(folder, { recursive: true });
  cpSync(appPath(), join(folder, EXECUTABLE));
  const resources = join(dirname(appPath()), 'resources');
  if (existsSync(resources)) cpSync(resources, join(folder, 'resources'), { recursive: true });
  return folder;
}

/** Every file below `folder` with the hash of its bytes. */
function snapshot(folder: string): Record<string, string> {
  const seen: Record<string, string> = {};
  const walk = (at: string, prefix: string) => {
    for (const name of readdirSync(at).sort()) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path, `${prefix}${name}/`);
      else seen[`${prefix}${name}`] = createHash('sha256').update(readFileSync(path)).digest('hex');
    }
  };
  walk(folder, '');
  return seen;
}

/** A loopback update feed: the release manifest at the updater's path, and the archive. */
class Feed {
  manifest: object | null = null;
  archive = Buffer.alloc(0);
  readonly requests: string[] = [];
  private server: Server | null = null;
  port = 0;

  async start(): Promise<void> {
    this.server = createServer((request, response) => {
      this.requests.push(request.url ?? '');
      if (request.url === '/update/stable/linux/x86_64/1.0.0-beta.7') {
        if (!this.manifest) {
          response.writeHead(204).end();
          return;
        }
        response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(this.manifest));
      } else if (request.url === '/files/release.tar.gz') {
        response.writeHead(200, { 'content-type': 'application/gzip', 'content-length': this.archive.length }).end(this.archive);
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((resolve) => this.server!.listen(0, '127.0.0.1', resolve));
    this.port = (this.server.address() as AddressInfo).port;
  }

  url(path: string): string {
    return `http://127.0.0.1:${this.port}${path}`;
  }

  async stop(): Promise<void> {
    await new Promise((resolve) => this.server?.close(resolve));
  }
}

describe('self-update from a loopback feed', () => {
  let work: string;
  let feed: Feed;
  let pubkey: string;
  let signed: { archive: Buffer; signature: string };
  let marker: string;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelkor-update-'));
    marker = join(work, 'relaunched.txt');
    const pub = join(work, 'release.pub');
    const key = join(work, 'release.key');
    run('minisign', ['-G', '-W', '-f', '-p', pub, '-s', key]);
    pubkey = readFileSync(pub).toString('base64');
    const archive = buildRelease(work, marker);
    run('minisign', ['-S', '-s', key, '-m', archive, '-t', 'version:1.0.1 target:linux arch:x86_64']);
    signed = { archive: readFileSync(archive), signature: readFileSync(`${archive}.minisig`).toString('base64') };
    feed = new Feed();
    await feed.start();
  });
  afterAll(async () => {
    await feed?.stop();
  });

  const publish = (archive: Buffer = signed.archive) => {
    feed.archive = archive;
    feed.manifest = {
      version: '1.0.1',
      date: '2026-12-01T10:00:00Z',
      body: 'Fixes.',
      url: feed.url('/files/release.tar.gz'),
      signature: signed.signature,
    };
  };

  const environment = () => ({
    ZELKOR_UPDATE_ENDPOINT: feed.url('/update/stable/{{target}}/{{arch}}/{{current_version}}'),
    ZELKOR_UPDATE_PUBKEY: pubkey,
  });

  const statusBar = (app: AppSession) =>
    app.execute<string>('return document.querySelector(".zelkor-statusbar__update")?.textContent?.trim() ?? ""');
  const question = (app: AppSession) =>
    app.execute<{ title: string; message: string; buttons: string[] } | null>(`
      const card = document.querySelector('.zelkor-confirm__card');
      if (!card) return null;
      return {
        title: card.querySelector('.zelkor-confirm__title').textContent.trim(),
        message: card.querySelector('.zelkor-confirm__message').textContent.trim(),
        buttons: [...card.querySelectorAll('.zelkor-confirm__footer button')].map((b) => b.textContent.trim()),
      };`);

  beforeEach(() => rmSync(marker, { force: true }));

  /** Waits for the new copy's executable to report how it was started: its path, then the same arguments. */
  const relaunchedAs = async (folder: string, args = ' --automation') => {
    const deadline = Date.now() + 45_000;
    while (!existsSync(marker) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    if (!existsSync(marker)) return 'not relaunched';
    const seen = readFileSync(marker, 'utf8').replace(/\n$/, '');
    return seen === `${join(folder, EXECUTABLE)}${args}` ? 'the new folder' : seen;
  };

  it('asks "Update ready"; "On next launch" waits, and the next start installs silently and runs the new version', async () => {
    const install = copyInstall(join(work, 'deferred'));
    const profile: Profile = newProfile();
    publish();
    const app = await AppSession.start(profile, environment(), { binary: join(install, EXECUTABLE) });
    try {
      await app.waitFor(async () => (await question(app)) !== null, 30_000);
      expect(await question(app)).toEqual({ title: 'Update ready', message: QUESTION, buttons: ['On next launch', 'Restart now'] });
      await app.click('.zelkor-confirm__footer button');
      await app.waitFor(async () => (await statusBar(app)) === 'Restart to update');
      expect(existsSync(marker)).toBe(false);
      expect(readdirSync(install)).toContain(EXECUTABLE);
      // Quit as the close button does, so the page's storage (the version put off) is written out.
      const pid = app.appPid();
      app.requestWindowClose();
      const deadline = Date.now() + 20_000;
      while (!processEnded(pid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      expect(processEnded(pid)).toBe(true);
    } finally {
      await app.close();
    }
    // The next start, as the user opens the app: it installs without a word and starts the new copy.
    const next = spawn(join(install, EXECUTABLE), [], {
      env: { ...process.env, ...profile.env, ...environment() },
      stdio: 'ignore',
    });
    try {
      expect(await relaunchedAs(install, '')).toBe('the new folder');
      expect(readFileSync(join(install, 'resources', 'deploy', 'release.txt'), 'utf8')).toBe('1.0.1');
      expect(readdirSync(dirname(install))).toEqual(['zelkor']);
      await new Promise<void>((resolve) => (next.exitCode !== null ? resolve() : next.once('exit', () => resolve())));
    } finally {
      next.kill();
    }
  });

  it('with autoUpdate off shows "Update available"; a click installs and relaunches without asking', async () => {
    const install = copyInstall(join(work, 'manual'));
    feed.manifest = null;
    const app = await AppSession.start(newProfile(), environment(), { binary: join(install, EXECUTABLE) });
    try {
      await app.execute('localStorage.setItem("zelkor.layout.autoUpdate", "false")');
      publish();
      await app.execute('location.reload()');
      await app.waitFor(async () => (await statusBar(app)) === 'Update available', 30_000);
      expect(await question(app)).toBeNull();
      await app.click('.zelkor-statusbar__update');
      expect(await relaunchedAs(install)).toBe('the new folder');
    } finally {
      await app.close();
    }
  });

  it('a tampered archive is never offered and changes nothing', async () => {
    const install = copyInstall(join(work, 'tampered'));
    const before = snapshot(install);
    const tampered = Buffer.from(signed.archive);
    tampered[tampered.length >> 1] ^= 0x01;
    publish(tampered);
    const requested = feed.requests.length;
    const profile = newProfile();
    const app = await AppSession.start(profile, environment(), { binary: join(install, EXECUTABLE) });
    try {
      await app.waitFor(async () => feed.requests.slice(requested).includes('/files/release.tar.gz'), 30_000);
      await app.waitFor(async () => (await statusBar(app)) === 'Update available', 30_000);
      await new Promise((r) => setTimeout(r, 1_000));
      expect(await question(app)).toBeNull();
      expect(snapshot(install)).toEqual(before);
      expect(readdirSync(dirname(install))).toEqual(['zelkor']);
      const updates = join(profile.env['XDG_DATA_HOME']!, 'com.zelkor.agentstudio', 'updates');
      expect(existsSync(updates) ? readdirSync(updates) : []).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
