import { existsSync, readFileSync } from 'node:fs';
import { afterAll, describe, expect, it } from 'vitest';
import { fakeBrowser } from './fake-browser';
import { AppSession, newProfile } from './harness';

describe('the embedded page in the desktop app', () => {
  const sessions: AppSession[] = [];
  afterAll(async () => {
    for (const session of sessions) await session.close();
  });

  it('keeps local storage and the browser database across a restart', async () => {
    const profile = newProfile();
    const first = await AppSession.start(profile);
    sessions.push(first);
    const stored = await first.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       localStorage.setItem('zelkor.e2e.marker', 'kept');
       const open = indexedDB.open('zelkor-e2e', 1);
       open.onupgradeneeded = () => open.result.createObjectStore('rows');
       open.onsuccess = () => {
         const tx = open.result.transaction('rows', 'readwrite');
         tx.objectStore('rows').put('row-value', 'row-key');
         tx.oncomplete = () => { open.result.close(); done('ok'); };
         tx.onerror = () => done('write failed');
       };
       open.onerror = () => done('open failed');`,
    );
    expect(stored).toBe('ok');
    // WebKit writes local storage to disk behind a short timer; give it that time before the app goes.
    await new Promise((r) => setTimeout(r, 1500));
    await first.close();
    sessions.pop();

    const second = await AppSession.start(profile);
    sessions.push(second);
    expect(await second.execute<string | null>("return localStorage.getItem('zelkor.e2e.marker')")).toBe('kept');
    const row = await second.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       const open = indexedDB.open('zelkor-e2e', 1);
       open.onsuccess = () => {
         const get = open.result.transaction('rows').objectStore('rows').get('row-key');
         get.onsuccess = () => done(String(get.result));
         get.onerror = () => done('read failed');
       };
       open.onerror = () => done('open failed');`,
    );
    expect(row).toBe('row-value');
  });

  it('opens a target=_blank https link in the system browser and stays on the app', async () => {
    const profile = newProfile();
    const record = fakeBrowser(profile);
    const app = await AppSession.start(profile);
    sessions.push(app);
    await app.execute(
      `const link = document.createElement('a');
       link.id = 'e2e-external'; link.href = 'https://example.com/docs?x=1'; link.target = '_blank';
       link.textContent = 'docs'; link.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:8px';
       document.body.appendChild(link);`,
    );
    await app.click('#e2e-external');
    await app.waitFor(async () => existsSync(record) && readFileSync(record, 'utf8').includes('https://example.com/docs?x=1'));
    expect(await app.execute<string>('return location.origin')).toBe('zelkor://localhost');
  });

  it('boots the front end, which finds the host bridge; F5 does not reload the page', async () => {
    const app = await AppSession.start(newProfile());
    sessions.push(app);
    await app.waitFor(async () => app.execute<boolean>('return document.querySelector("app-root")?.children.length > 0'));
    expect(await app.execute<boolean>('return typeof window.__ZELKOR_IPC__?.invoke === "function"')).toBe(true);
    await app.execute('window.__e2eMarker = "still here";');
    await app.keys(['\uE035']);
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.execute<string | undefined>('return window.__e2eMarker')).toBe('still here');
  });

  it('pins top-level navigation to the app origin', async () => {
    const profile = newProfile();
    const record = fakeBrowser(profile);
    const app = await AppSession.start(profile);
    sessions.push(app);
    await app.execute("location.href = 'https://example.org/elsewhere';");
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.execute<string>('return location.origin')).toBe('zelkor://localhost');
    // A navigation the page started by itself, without a user gesture, opens nothing either.
    expect(existsSync(record) ? readFileSync(record, 'utf8') : '').not.toContain('example.org');
  });
});
