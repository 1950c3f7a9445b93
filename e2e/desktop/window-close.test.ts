import { afterEach, describe, expect, it } from 'vitest';
import { AppSession, WebDriverError, newProfile, processEnded, type Profile } from './harness';

/** The real app with the untitled tab edited: a node added from the palette. */
async function startWithUnsavedTab(profile: Profile = newProfile()): Promise<AppSession> {
  const app = await AppSession.start(profile);
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".zelkor-palette__item")'));
  await app.click('.zelkor-palette__item');
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".zelkor-statusbar__unsaved")'));
  return app;
}

const question = (app: AppSession) =>
  app.execute<{ title: string; message: string } | null>(
    `const card = document.querySelector('.zelkor-confirm__card');
     return card && { title: card.querySelector('.zelkor-confirm__title').textContent.trim(),
                      message: card.querySelector('.zelkor-confirm__message').textContent.trim() };`,
  );

async function waitForExit(pid: number, timeoutMs: number): Promise<number> {
  const started = Date.now();
  while (!processEnded(pid)) {
    if (Date.now() - started > timeoutMs) throw new Error(`The app was still running after ${timeoutMs} ms.`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return Date.now() - started;
}

/** A click that quits the app: the driver may lose the app before it can answer for the click. */
async function clickAndQuit(app: AppSession, selector: string, pid: number): Promise<void> {
  await app.click(selector).catch((error: unknown) => {
    if (!(error instanceof WebDriverError)) throw error;
  });
  await waitForExit(pid, 5000);
}

describe('closing the desktop window', () => {
  let app: AppSession | null = null;
  afterEach(async () => {
    await app?.close();
    app = null;
  });

  it('with an unsaved tab asks first: Cancel keeps the window, Discard quits', async () => {
    app = await startWithUnsavedTab();
    const pid = app.appPid();
    app.requestWindowClose();
    await app.waitFor(async () => (await question(app!)) !== null);
    expect(await question(app)).toEqual({
      title: 'Unsaved changes',
      message: '"Untitled Workflow" has unsaved changes. Save before quitting?',
    });
    await app.screenshot('desktop-close-question');
    await app.click('.zelkor-confirm__btn--text');
    await app.waitFor(async () => (await question(app!)) === null);
    await new Promise((r) => setTimeout(r, 500));
    expect(processEnded(pid)).toBe(false);
    expect(await app.execute<boolean>('return !!document.querySelector(".zelkor-statusbar__unsaved")')).toBe(true);

    // The host asks again on the next close.
    app.requestWindowClose();
    await app.waitFor(async () => (await question(app!)) !== null);
    await clickAndQuit(app, '.zelkor-confirm__btn--filled', pid);
  });

  it('Save saves the unsaved tab (its name asked first) and quits; the next start has it in the library', async () => {
    const profile = newProfile();
    app = await startWithUnsavedTab(profile);
    const pid = app.appPid();
    app.requestWindowClose();
    await app.waitFor(async () => (await question(app!)) !== null);
    await app.click('.zelkor-confirm__btn--outlined');
    await app.waitFor(() => app!.execute<boolean>('return !!document.querySelector(".zelkor-confirm__input")'));
    await app.execute(
      `const field = document.querySelector('.zelkor-confirm__input');
       field.value = 'Kept on quit';
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await clickAndQuit(app, '.zelkor-confirm__btn--filled', pid);
    await app.close();

    app = await AppSession.start(profile);
    await app.waitFor(
      async () => (await app!.execute<string>('return document.querySelector(".zelkor-statusbar").innerText')).includes('Kept on quit'),
      15_000,
    );
    expect(await app.execute<string[]>('return [...document.querySelectorAll(".zelkor-doctab__name")].map((n) => n.textContent)')).toEqual([
      'Kept on quit',
    ]);
  });

  it('quits without asking when nothing is unsaved, and after 5 s when the page does not answer', async () => {
    app = await AppSession.start(newProfile());
    await app.waitFor(() => app!.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'));
    let pid = app.appPid();
    app.requestWindowClose();
    expect(await waitForExit(pid, 3000)).toBeLessThan(3000);
    await app.close();

    app = await startWithUnsavedTab();
    pid = app.appPid();
    // The page's thread is kept busy, so it cannot answer the host. The loop starts once this call has returned.
    await app.execute('setTimeout(() => { const end = Date.now() + 20000; while (Date.now() < end); }, 300);');
    await new Promise((r) => setTimeout(r, 800));
    app.requestWindowClose();
    const waited = await waitForExit(pid, 9000);
    expect(waited).toBeGreaterThanOrEqual(4500);
  });
});
