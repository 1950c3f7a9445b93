import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

const fixture = (name: string): string => readFileSync(resolve(import.meta.dirname, '../../fixtures/imports', name), 'utf8');

/** The host object the desktop app injects, whose open dialog picks `path` and reads back `text`. */
function fakeDesktop(path: string, text: string): string {
  return `window.__ZELKOR_IPC__ = {
  invoke: (cmd, args) => {
    const answers = {
      os_version: 'Debian GNU/Linux 12',
      has_provider_key: false,
      'plugin:dialog|open': ${JSON.stringify(path)},
      read_workflow_file: ${JSON.stringify(text)},
    };
    return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject('Command ' + cmd + ' not found');
  },
  listen: () => Promise.resolve(() => {}),
};`;
}

async function importThroughFileMenu(path: string, text: string): Promise<PageSession> {
  const session = await openPage('/');
  await session.context.addInitScript(fakeDesktop(path, text));
  await session.page.reload();
  await session.page.locator('app-toolbar').waitFor({ timeout: 15_000 });
  await session.page.getByRole('menuitem', { name: 'File' }).click();
  await session.page.getByRole('menuitem', { name: 'Import' }).click();
  return session;
}

afterAll(stopAll);

describe("File ▸ Import of other tools' exports", () => {
  it.each([
    [
      'n8n',
      '/home/u/lead-intake.json',
      fixture('n8n-lead-intake.json'),
      'Convert this n8n workflow?',
      '"lead-intake.json" is an n8n export (4 nodes)',
    ],
    [
      'Flowise',
      '/home/u/triage.json',
      fixture('flowise-support-triage.json'),
      'Convert this Flowise workflow?',
      '"triage.json" is a Flowise export (5 nodes)',
    ],
    [
      'Dify',
      '/home/u/triage.yml',
      fixture('dify-support-triage.yml'),
      'Convert this Dify workflow?',
      '"triage.yml" is a Dify export (4 nodes)',
    ],
  ])(
    'the %s export is named for what it is and offered for conversion; cancelled, nothing opens',
    async (_tool, path, text, title, what) => {
      const session = await importThroughFileMenu(path, text);
      const card = session.page.locator('.zelkor-confirm__card');
      await card.waitFor({ timeout: 15_000 });
      expect(await card.locator('.zelkor-confirm__title').innerText()).toBe(title);
      expect(await card.locator('.zelkor-confirm__message').innerText()).toBe(
        `${what}, not a Zelkor workflow. The assistant can rebuild it in a new tab as a plan you review and apply.`,
      );
      expect(await card.getByRole('button', { name: 'Convert with the assistant' }).isVisible()).toBe(true);
      await card.getByRole('button', { name: 'Cancel' }).click();
      await expect.poll(() => card.count()).toBe(0);
      expect(await session.page.locator('.zelkor-doctab .zelkor-doctab__name').allInnerTexts()).toEqual(['Untitled Workflow']);
      await session.close();
    },
  );

  it('still refuses a JSON file that is neither a workflow nor an export', async () => {
    const session = await importThroughFileMenu('/home/u/package.json', '{"name":"x","version":"1.0.0"}');
    const toast = session.page.locator('.zelkor-toast--error');
    await expect.poll(() => toast.count()).toBe(1);
    expect(await toast.innerText()).toContain('The file "/home/u/package.json" is not a Zelkor workflow: its version is "1.0.0", not 1.');
    await session.close();
  });
});
