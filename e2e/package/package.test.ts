import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile } from '../desktop/harness';

const PACKAGE = 'zelkor-agent-studio';
const deb = process.env['ZELKOR_DEB'] ?? '';

/** Why the suite cannot run here: it installs the package system-wide, which only a CI machine's root may do. */
function skipReason(): string | null {
  if (!process.env['CI']) return 'installs the package system-wide, so it runs only in CI (CI is not set)';
  if (process.getuid?.() !== 0) return 'dpkg needs root';
  if (!deb || !existsSync(deb)) return `no package was built (ZELKOR_DEB="${deb}")`;
  return null;
}

function run(program: string, args: string[]): { status: number | null; out: string } {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  return { status: result.status, out: `${result.stdout}${result.stderr}` };
}

/** Every file, folder and link the package owns, as dpkg lists them. */
const owned = () =>
  run('dpkg-query', ['-L', PACKAGE])
    .out.split('\n')
    .filter((path) => path.startsWith('/usr/'));

const reason = skipReason();

describe.skipIf(reason !== null)(`the Debian package${reason ? ` (skipped: ${reason})` : ''}`, () => {
  let files: string[] = [];

  beforeAll(() => {
    run('dpkg', ['--purge', PACKAGE]);
    const installed = run('dpkg', ['-i', deb]);
    if (installed.status !== 0) {
      // Dependencies missing on this machine: let apt bring them, as a user's apt install would.
      expect(run('apt-get', ['install', '-f', '-y', '-qq']).status).toBe(0);
    }
    files = owned();
  }, 300_000);
  afterAll(() => {
    run('dpkg', ['--purge', PACKAGE]);
  });

  it('installs with its identity, its Depends, its menu entry and icons', () => {
    expect(run('dpkg-query', ['-W', '-f=${Status}', PACKAGE]).out).toBe('install ok installed');
    const fields = run('dpkg-query', ['-W', '-f=${Version}|${Maintainer}|${Depends}|${Description}', PACKAGE]).out.split('|');
    expect(fields[0]).toBe('1.0.0~beta.7-1');
    expect(run('dpkg', ['--compare-versions', fields[0]!, 'lt', '1.0.0']).status).toBe(0);
    expect(fields[1]).toMatch(/^Zelkor <.+@.+>$/);
    expect(fields[2]).toMatch(/libwebkit2gtk-4\.1-0/);
    expect(fields[3]).toContain('Zelkor Agent Studio — a visual canvas for designing, debugging, and deploying multi-agent AI workflows.');
    for (const path of [
      '/usr/lib/zelkor-agent-studio/zelkor-agent-studio',
      '/usr/lib/zelkor-agent-studio/resources/deploy',
      '/usr/bin/zelkor-agent-studio',
      '/usr/share/applications/com.zelkor.agentstudio.desktop',
      '/usr/share/icons/hicolor/32x32/apps/zelkor-agent-studio.png',
      '/usr/share/icons/hicolor/128x128/apps/zelkor-agent-studio.png',
      '/usr/share/icons/hicolor/256x256/apps/zelkor-agent-studio.png',
    ]) {
      expect(files).toContain(path);
    }
    const validated = run('desktop-file-validate', ['/usr/share/applications/com.zelkor.agentstudio.desktop']);
    expect(validated).toEqual({ status: 0, out: '' });
  });

  it('opens the app from /usr/bin, prepares the deploy workspace, and does not update itself', async () => {
    const app = await AppSession.start(newProfile(), {}, { binary: '/usr/bin/zelkor-agent-studio' });
    try {
      expect(await app.title()).toBe('Zelkor Agent Studio');
      expect(await app.invoke('plugin:app|version')).toEqual({ ok: true, value: '1.0.0-beta.7' });
      await app.waitFor(async () =>
        (await app.execute<string>('return document.querySelector(".zelkor-statusbar__item")?.textContent ?? ""')).includes('Desktop'),
      );
      const workspace = await app.invoke('prepare_deploy_workspace', { target: 'cloud' });
      expect(workspace.ok).toBe(true);
      const check = await app.invoke('plugin:updater|check');
      expect(check.ok).toBe(false);
      expect(check.error).toBe("This copy was installed by the system's package manager; update it there.");
    } finally {
      await app.close();
    }
  });

  it('leaves nothing behind once purged', () => {
    expect(run('dpkg', ['--purge', PACKAGE]).status).toBe(0);
    expect(run('dpkg-query', ['-W', '-f=${Status}', PACKAGE]).out).not.toBe('install ok installed');
    expect(files.length).toBeGreaterThan(0);
    expect(
      files.filter((path) => existsSync(path) && !['/usr', '/usr/bin', '/usr/lib', '/usr/share'].includes(path) && !isShared(path)),
    ).toEqual([]);
  });
});

/** Folders other packages own too (dpkg keeps them). */
function isShared(path: string): boolean {
  return /^\/usr\/share(\/applications|\/icons(\/hicolor(\/\d+x\d+(\/apps)?)?)?)?$/.test(path);
}
