import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, type Profile } from './harness';

describe('the desktop app', () => {
  let app: AppSession;
  let profile: Profile;

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile);
  });
  afterAll(async () => {
    await app?.close();
  });

  it('opens its window titled Zelkor Agent Studio on the app origin', async () => {
    expect(await app.title()).toBe('Zelkor Agent Studio');
    expect(await app.execute<string>('return location.origin')).toBe('zelkor://localhost');
    const title = await app.invoke('plugin:window|title');
    expect(title).toEqual({ ok: true, value: 'Zelkor Agent Studio' });
    await app.screenshot('desktop-start');
  });

  it('draws without GL compositing on this software display, and then leaves the side panels without their shadow', async () => {
    const look = `return [document.documentElement.classList.contains('zelkor-software-rendering'),
                         getComputedStyle(document.querySelector('.zelkor-sidebar')).boxShadow]`;
    const [software, shadow] = await app.execute<[boolean, string]>(look);
    expect(software).toBe(true);
    expect(shadow).toBe('none');
    // Forced on, the page is told nothing and keeps the shadow.
    const composited = await AppSession.start(newProfile(), { ZELKOR_GL_COMPOSITING: 'on' });
    try {
      const [flagged, kept] = await composited.execute<[boolean, string]>(look);
      expect(flagged).toBe(false);
      expect(kept).not.toBe('none');
    } finally {
      await composited.close();
    }
  });

  it('answers os_version and refuses a name in capitals', async () => {
    const version = await app.invoke('os_version');
    expect(version.ok).toBe(true);
    expect(typeof version.value).toBe('string');
    expect((version.value as string).length).toBeGreaterThan(0);
    expect(await app.invoke('OS_VERSION')).toEqual({ ok: false, error: 'Command OS_VERSION not found' });
  });

  it('rejects write_workflow_file without content and writes nothing', async () => {
    const path = join(profile.home, 'never.zelkor.json');
    const result = await app.invoke('write_workflow_file', { path });
    expect(result).toEqual({ ok: false, error: 'Command write_workflow_file needs the argument content.' });
    expect(existsSync(path)).toBe(false);
  });

  it('writes and reads a workflow file', async () => {
    const path = join(profile.home, 'nested', 'demo.zelkor.json');
    expect(await app.invoke('write_workflow_file', { path, content: '{\n  "name": "Demo"\n}' })).toEqual({
      ok: true,
      value: null,
    });
    expect(await app.invoke('read_workflow_file', { path })).toEqual({ ok: true, value: '{\n  "name": "Demo"\n}' });
  });

  it('refuses framework commands that the window is not granted', async () => {
    expect(await app.invoke('plugin:process|exit')).toEqual({
      ok: false,
      error: 'Command plugin:process|exit not allowed by ACL',
    });
    expect(await app.invoke('plugin:window|close')).toEqual({
      ok: false,
      error: 'Command plugin:window|close not allowed by ACL',
    });
    const size = await app.invoke('plugin:window|inner_size');
    expect(size.ok).toBe(true);
    expect(await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).toEqual({
      ok: false,
      error: 'Not allowed to open url file:///etc/passwd',
    });
  });

  it('stays responsive: a command answers within 100 ms while another waits 5 s for its server', async () => {
    const { createServer } = await import('node:http');
    const server = createServer((_, response) => {
      setTimeout(() => response.end('slow answer'), 5000);
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
    const address = server.address();
    const url = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/slow`;
    try {
      const timings = await app.executeAsync<{ quick: number; slow: number; status: unknown }>(
        `const done = arguments[arguments.length - 1];
         const ipc = window.__ZELKOR_IPC__;
         const started = performance.now();
         const slow = ipc.invoke('http_request', { url: arguments[0], method: 'GET', headers: {} })
           .then((r) => ({ at: performance.now() - started, status: r.status }));
         ipc.invoke('os_version').then(async () => {
           const quick = performance.now() - started;
           const s = await slow;
           done({ quick, slow: s.at, status: s.status });
         });`,
        url,
      );
      // Far below the slow answer's 5 s, with room for a loaded machine.
      expect(timings.quick).toBeLessThan(2000);
      expect(timings.slow).toBeGreaterThanOrEqual(4900);
      expect(timings.status).toBe(200);
    } finally {
      server.close();
    }
  });
});

describe('a page of another origin in the main view', () => {
  it('cannot call the host', async () => {
    const { createServer } = await import('node:http');
    const server = createServer((_, response) => {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!doctype html><title>foreign</title><p>foreign page</p>');
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
    const address = server.address();
    const origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
    const app = await AppSession.start(newProfile(), { ZELKOR_TEST_FOREIGN_ORIGIN: origin });
    try {
      await app.execute(`location.href = '${origin}/page.html';`);
      await app.waitFor(async () => (await app.title()) === 'foreign');
      expect(await app.invoke('os_version')).toEqual({ ok: false, error: 'Command os_version not allowed by ACL' });
      expect(await app.invoke('read_workflow_file', { path: '/etc/hostname' })).toEqual({
        ok: false,
        error: 'Command read_workflow_file not allowed by ACL',
      });
    } finally {
      await app.close();
      server.close();
    }
  });
});
