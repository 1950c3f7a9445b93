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

describe('File ▸ Import of other tools\' exports', () => {
  it.each([
    ['n8n', '/home/u/lead-intake.json', fixture('n8n-lead-intake.json'), 'Import from n8n: "Lead intake" (4 nodes)', 'an n8n'],
    ['Flowise', '/home/u/triage.json', fixture('flowise-support-triage.json'), 'Import from Flowise (5 nodes)', 'a Flowise'],
    ['Dify', '/home/u/triage.yml', fixture('dify-support-triage.yml'), 'Import from Dify: "Support triage" (4 nodes)', 'a Dify'],
  ])('the %s export is named for what it is and opens no document', async (_tool, path, text, label, what) => {
    const session = await importThroughFileMenu(path, text);
    const toast = session.page.locator('.zelkor-toast');
    await expect.poll(() => toast.count()).toBe(1);
    expect(await toast.getAttribute('class')).toContain('zelkor-toast--warning');
    expect(await toast.locator('.zelkor-toast__summary').innerText()).toBe(label);
    expect(await toast.locator('.zelkor-toast__detail').innerText()).toBe(
      `The file "${path}" is ${what} workflow export, not a Zelkor workflow. Converting it needs the assistant, which is not available in this build.`,
    );
    expect(await session.page.locator('.zelkor-doctab .zelkor-doctab__name').allInnerTexts()).toEqual(['Untitled Workflow']);
    await session.close();
  });

  it('still refuses a JSON file that is neither a workflow nor an export', async () => {
    const session = await importThroughFileMenu('/home/u/package.json', '{"name":"x","version":"1.0.0"}');
    const toast = session.page.locator('.zelkor-toast--error');
    await expect.poll(() => toast.count()).toBe(1);
    expect(await toast.innerText()).toContain('The file "/home/u/package.json" is not a Zelkor workflow: its version is "1.0.0", not 1.');
    await session.close();
  });
});
