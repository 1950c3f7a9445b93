// The prompt panel and dialog, the prompt library and the skills panel, tried as a new user would.
import { readFileSync } from 'node:fs';
import { afterAll, describe, expect, it } from 'vitest';
import { exported, openEditor } from './editor';
import { openPage, stopAll, type PageSession } from './harness';

afterAll(stopAll);

async function openWithWriter(session?: PageSession): Promise<PageSession> {
  const s = session ?? (await openPage('/'));
  await s.page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
  await s.page.locator('app-agents-palette .zelkor-palette__item', { hasText: 'Writer' }).first().click();
  await s.page.locator('app-prompt-panel .zelkor-prompt-panel__name', { hasText: 'Writer' }).waitFor();
  return s;
}

const toastTexts = (s: PageSession) => s.page.locator('app-toast .zelkor-toast__summary').allInnerTexts();

describe('prompt panel', () => {
  it('shows the Writer and its default prompt, keeps typing across tab switches, and previews without handlers', async () => {
    const session = await openWithWriter();
    const page = session.page;
    const box = page.locator('app-prompt-panel textarea#panel-prompt');
    expect(await box.inputValue()).toContain('You are a skilled writer.');
    await box.fill('# Tone\n\nWarm and short.');
    await page.locator('app-sidebar.right-sidebar .zelkor-tab', { hasText: 'Properties' }).click();
    await page.locator('app-sidebar.right-sidebar .zelkor-tab', { hasText: 'Prompt' }).click();
    expect(await box.inputValue()).toBe('# Tone\n\nWarm and short.');

    await page.locator('app-prompt-panel button[aria-label="Preview"]').click();
    const preview = page.locator('app-prompt-panel .zelkor-prompt-panel__preview');
    expect(await preview.locator('h1').innerText()).toBe('Tone');
    await page.locator('app-prompt-panel button[aria-label="Preview"]').click();

    let alerted = false;
    page.on('dialog', (d) => {
      alerted = true;
      void d.dismiss();
    });
    await box.fill('Hello <img src=x onerror=alert(1)>');
    await page.locator('app-prompt-panel button[aria-label="Preview"]').click();
    await preview.locator('img').waitFor({ state: 'attached' });
    expect(
      await preview.locator('img').evaluateAll((imgs) => imgs.map((i) => i.getAttributeNames().filter((n) => n.startsWith('on')))),
    ).toEqual([[]]);
    await page.waitForTimeout(200);
    expect(alerted).toBe(false);
    await session.close();
  });

  it('sets the model, retries, tool cap, the error port and the decision checks', async () => {
    const session = await openWithWriter(await openEditor());
    const page = session.page;
    const config = page.locator('app-prompt-panel app-agent-config');
    await config.locator('#panel-provider').selectOption({ label: 'OpenAI' });
    await expect.poll(() => config.locator('#panel-model').inputValue()).toBe('gpt-5.2');

    await config.locator('#panel-attempts').fill('7');
    await config.locator('#panel-attempts').press('Tab');
    expect(await config.locator('#panel-attempts').inputValue()).toBe('5');
    await config.locator('#panel-tool-cap').fill('300000');
    await config.locator('#panel-tool-cap').press('Tab');
    expect(await config.locator('#panel-tool-cap').inputValue()).toBe('200000');
    await config.locator('#panel-error-port').check();

    await config.locator('#panel-verify').check();
    await config.getByText('Add a Kestrova key in Settings or sign in to Zelkor Cloud, or this step fails when it runs.').waitFor();
    const graph = await exported(session);
    const writer = graph.nodes.find((n) => n.name === 'Writer')! as (typeof graph.nodes)[number] & { data: Record<string, unknown> };
    const errorPort = writer.ports.find((p) => p.name === 'On error');
    expect(errorPort?.role).toBe('message-out');
    expect(writer.data).toMatchObject({
      provider: 'openai',
      model: 'gpt-5.2',
      retry: { maxAttempts: 5 },
      toolResultCapChars: 200000,
      errorPortId: errorPort?.id,
    });

    await session.close();
  });
});

describe('prompt dialog and library', () => {
  it('inserts snippets at the caret, applies, saves, filters, exports and imports prompts', async () => {
    const session = await openWithWriter();
    const page = session.page;
    await page.locator('app-prompt-panel button[aria-label="Expand"]').click();
    const dialog = page.locator('app-prompt-dialog');
    expect(await dialog.locator('.zelkor-modal__title').innerText()).toBe('Prompt');
    expect(await dialog.locator('.zelkor-modal__subtitle').innerText()).toBe('Writer');

    const editor = dialog.locator('textarea#dialog-prompt');
    const before = await editor.inputValue();
    await editor.evaluate((el: HTMLTextAreaElement) => {
      el.focus();
      el.setSelectionRange(0, 0);
    });
    await dialog.getByRole('button', { name: '# Task' }).click();
    expect(await editor.inputValue()).toBe('# Task\n\n{{input}}\n' + before);
    await expect.poll(() => editor.evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd])).toEqual([18, 18]);
    expect(await dialog.locator('.zelkor-prompt-dialog__counts').innerText()).toMatch(/^\d+ words · \d+ \/ 16384 chars · ~\d+ tokens$/);

    const reviewer = dialog.locator('.zelkor-prompt-dialog__entry', { hasText: 'Reviewer' }).first();
    await reviewer.getByRole('button', { name: 'Apply' }).click();
    const confirm = page.locator('app-confirm-dialog');
    await confirm.getByText('Replace this prompt?').waitFor();
    await confirm.locator('.zelkor-confirm__btn', { hasText: 'Replace' }).click();
    await expect.poll(() => editor.inputValue()).toContain('You are an exacting reviewer.');

    await dialog.getByRole('button', { name: 'Save current prompt' }).click();
    expect(await dialog.locator('#prompt-form-name').inputValue()).toBe('Writer');
    await dialog.locator('#prompt-form-tags').fill('sales, tone');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => toastTexts(session)).toContain('Saved to library');
    const groups = () => dialog.locator('.zelkor-prompt-dialog__results > h4').allInnerTexts();
    expect((await groups()).map((t) => t.toLowerCase())).toEqual(['my prompts', 'built-in']);

    await dialog.locator('.zelkor-prompt-dialog__tags').getByRole('button', { name: 'tone' }).click();
    await expect.poll(async () => (await groups()).map((t) => t.toLowerCase())).toEqual(['my prompts']);
    const mine = dialog.locator('.zelkor-prompt-dialog__entry');
    expect(await mine.count()).toBe(1);

    const [download] = await Promise.all([page.waitForEvent('download'), mine.first().getByRole('button', { name: 'Export' }).click()]);
    expect(download.suggestedFilename()).toBe('writer.PROMPT.md');
    const text = readFileSync((await download.path())!, 'utf8');
    expect(text).toMatch(/^---\nname: Writer\npreset: agent-writer\ntags: \[sales, tone\]\n---\n\n# Role/);

    const file = { name: 'writer.PROMPT.md', mimeType: 'text/markdown', buffer: Buffer.from(text) };
    for (let i = 0; i < 2; i += 1) await dialog.locator('input[data-prompt-import]').setInputFiles(file);
    await expect.poll(async () => (await toastTexts(session)).filter((t) => t === 'Prompt imported').length).toBe(2);
    await expect.poll(() => mine.count()).toBe(3);
    await session.close();
  });
});

describe('skills', () => {
  it('creates a skill from the library, attaches it to the agent and counts the use', async () => {
    const session = await openWithWriter();
    const page = session.page;
    await page.locator('app-prompt-panel').getByRole('button', { name: 'Manage' }).click();
    const panel = page.locator('app-skills-panel');
    await panel.getByText('Skill library').waitFor();
    await panel.getByText('No skills yet. A skill is reusable markdown guidance').waitFor();

    await panel.getByRole('button', { name: 'New skill' }).click();
    const editor = page.getByRole('dialog', { name: 'Skill editor' });
    const save = editor.getByRole('button', { name: 'Save skill' });
    expect(await save.isDisabled()).toBe(true);
    await editor.locator('#skill-name').fill('House style');
    expect(await save.isDisabled()).toBe(true);
    await editor.locator('#skill-content').fill('- Short sentences.');
    expect(await save.isDisabled()).toBe(false);
    await save.click();
    await editor.waitFor({ state: 'detached' });

    await page.locator('app-prompt-panel select[aria-label="Add skill"]').selectOption({ label: 'House style' });
    await page.locator('app-prompt-panel .zelkor-agent-config__chips', { hasText: 'House style' }).waitFor();
    await panel.getByText('Used by 1 agent on this canvas').waitFor();
    await session.close();
  });
});
