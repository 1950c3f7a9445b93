import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Profile } from './harness';

/** Registers a fake system browser in the profile's XDG folders; it records each address it is given. */
export function fakeBrowser(profile: Profile): string {
  const record = join(profile.home, 'opened.txt');
  const script = join(profile.home, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\necho "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(profile.env['XDG_DATA_HOME']!, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'zelkor-fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
  writeFileSync(
    join(profile.env['XDG_CONFIG_HOME']!, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=zelkor-fake-browser.desktop\n' + 'x-scheme-handler/http=zelkor-fake-browser.desktop\n',
  );
  return record;
}
