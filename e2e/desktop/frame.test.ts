import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile } from './harness';

const MODES = ['dark', 'light', 'charcoal', 'midnight', 'solarized-dark', 'nord'];

describe('the workspace frame in the desktop app', () => {
  let app: AppSession;
  beforeAll(async () => {
    app = await AppSession.start(newProfile());
    await app.waitFor(async () => app.execute<boolean>('return !!document.querySelector(".zelkor-statusbar")'));
  });
  afterAll(async () => {
    await app?.close();
  });

  it('says "Desktop" with the untitled document in the status bar', async () => {
    const status = await app.execute<string>('return document.querySelector(".zelkor-statusbar").innerText');
    expect(status).toContain('Desktop');
    expect(status).toContain('Untitled Workflow');
    await app.screenshot('desktop-frame');
  });

  it.each(MODES)('renders the %s theme after a reload (screenshot kept)', async (mode) => {
    await app.execute(`window.__beforeReload = true; localStorage.setItem("zelkor-theme", ${JSON.stringify(mode)}); location.reload();`);
    await app.waitFor(
      async () => app.execute<boolean>('return !window.__beforeReload && !!document.querySelector(".zelkor-statusbar")'),
      15_000,
    );
    const classes = await app.execute<string>('return document.documentElement.className');
    if (mode === 'light') expect(classes).not.toContain('app-dark');
    else expect(classes).toContain('app-dark');
    const background = await app.execute<string>(
      'return getComputedStyle(document.documentElement).getPropertyValue("--zelkor-canvas-bg").trim()',
    );
    expect(background).not.toBe('');
    await app.screenshot(`desktop-theme-${mode}`);
  });
});
