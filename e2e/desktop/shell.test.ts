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

  it('stays responsive: a quick command answers while slow ones run', async () => {
    const timings = await app.executeAsync<{ quick: number }>(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__ZELKOR_IPC__;
       for (let i = 0; i < 4; i++) ipc.invoke('disk_free').catch(() => {});
       const started = performance.now();
       ipc.invoke('os_version').then(() => done({ quick: performance.now() - started }));`,
    );
    expect(timings.quick).toBeLessThan(100);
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
