// PROMPT.md and SKILL.md files through the real app's native dialogs, answered from ZELKOR_TEST_DIALOG_DIR.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { builtInPrompts, serializePromptMd } from '../../ui/app/properties/prompt-library.logic';
import { serializeSkillMd } from '../../ui/app/properties/skill-library.logic';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';

// Page-side helpers: press a button by its text or title inside a scope, type into a field as a user would.
const HELPERS = `
window.__promptTest = {
  button(scope, label) {
    // Several features may place the same host element (each expanded view has one); search them all.
    const roots = [...document.querySelectorAll(scope)];
    if (roots.length === 0) throw new Error('no ' + scope);
    const buttons = roots.flatMap((root) => [...root.querySelectorAll('button')]);
    const found = buttons.find((b) => b.textContent.trim() === label || b.getAttribute('title') === label || b.getAttribute('aria-label') === label);
    if (!found) throw new Error('no button ' + label + ' in ' + scope);
    found.click();
  },
  type(selector, text) {
    const field = document.querySelector(selector);
    if (!field) throw new Error('no ' + selector);
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  },
  choose(selector, label) {
    const select = document.querySelector(selector);
    const option = [...select.options].find((o) => o.textContent.trim() === label);
    if (!option) throw new Error('no option ' + label);
    select.value = option.value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  },
  texts(selector) {
    return [...document.querySelectorAll(selector)].map((el) => el.textContent.trim());
  },
};`;

describe('prompt and skill files in the desktop app', () => {
  let app: AppSession;
  let profile: Profile;
  let order = 0;
  const answer = (text: string) => queueDialogAnswer(profile, text, (order += 1));
  const dialogsLog = () =>
    readFileSync(join(profile.env['ZELKOR_TEST_DIALOG_DIR']!, 'dialogs.log'), 'utf8')
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as { kind: string; options: { title: string; defaultPath?: string } });
  const press = (scope: string, label: string) => app.execute('window.__promptTest.button(arguments[0], arguments[1])', scope, label);
  const type = (selector: string, text: string) => app.execute('window.__promptTest.type(arguments[0], arguments[1])', selector, text);
  const texts = (selector: string) => app.execute<string[]>('return window.__promptTest.texts(arguments[0])', selector);
  const waitForFile = async (path: string) => {
    await app.waitFor(async () => existsSync(path) && readFileSync(path, 'utf8').length > 0);
    return readFileSync(path, 'utf8');
  };
  const entryNames = () => texts('app-prompt-dialog .zelkor-prompt-dialog__entry-name');

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile);
    await app.waitFor(
      async () => app.execute<boolean>('return !!document.querySelector("app-agents-palette .zelkor-palette__item")'),
      15_000,
    );
    await app.execute(HELPERS);
    await app.execute(
      `[...document.querySelectorAll('app-agents-palette .zelkor-palette__item')].find((el) => el.textContent.trim() === 'Writer').click()`,
    );
    await app.waitFor(async () => (await texts('app-prompt-panel .zelkor-prompt-panel__name')).includes('Writer'));
  }, 60_000);
  afterAll(async () => {
    await app?.close();
  });

  it('the AI button of the prompt panel is live, now that the assistant writes prompts', async () => {
    const titles = await app.execute<string[]>(`return [document.querySelector('app-prompt-panel button[aria-label="AI"]')]
      .map((b) => b.disabled + ' ' + b.getAttribute('title'))`);
    expect(titles).toEqual(['false Improve this prompt with AI']);
  });

  it('exports a built-in prompt exactly as PROMPT.md at the answered path; a cancelled dialog writes nothing', async () => {
    await press('app-prompt-panel', 'Expand');
    await app.waitFor(async () => (await entryNames()).length > 0);
    await app.screenshot('desktop-prompt-dialog');
    const target = join(profile.home, 'writer-export.PROMPT.md');
    answer(target);
    await press('app-prompt-dialog [data-prompt-id="builtin:agent-writer"]', 'Export as PROMPT.md');
    const writer = builtInPrompts().find((p) => p.id === 'builtin:agent-writer')!;
    expect(await waitForFile(target)).toBe(serializePromptMd(writer));
    const last = dialogsLog().at(-1)!;
    expect([last.kind, last.options.title, last.options.defaultPath]).toEqual(['save', 'Export as PROMPT.md', 'writer.PROMPT.md']);

    answer('CANCEL');
    const before = dialogsLog().length;
    await press('app-prompt-dialog [data-prompt-id="builtin:agent-writer"]', 'Export as PROMPT.md');
    await app.waitFor(async () => dialogsLog().length === before + 1);
    expect(existsSync(join(profile.home, 'writer.PROMPT.md'))).toBe(false);
  });

  it('a prompt named Ops "triage" with tags keeps name and tags through export and import; CANCEL imports nothing', async () => {
    await press('app-prompt-dialog', 'Save current prompt');
    await type('#prompt-form-name', 'Ops "triage"');
    await type('#prompt-form-tags', 'sales, tone');
    await press('app-prompt-dialog form', 'Save');
    await app.waitFor(async () => (await entryNames()).includes('Ops "triage"'));

    const target = join(profile.home, 'ops.PROMPT.md');
    answer(target);
    const id = await app.execute<string>(
      `return [...document.querySelectorAll('app-prompt-dialog .zelkor-prompt-dialog__entry')].find((e) => e.textContent.includes('Ops "triage"')).dataset.promptId`,
    );
    await press(`app-prompt-dialog [data-prompt-id="${id}"]`, 'Export as PROMPT.md');
    const text = await waitForFile(target);
    expect(text).toMatch(/^---\nname: "Ops \\"triage\\""\npreset: agent-writer\ntags: \[sales, tone\]\n---\n/);

    answer(target);
    await press('app-prompt-dialog', 'Import a PROMPT.md file');
    await app.waitFor(async () => (await entryNames()).filter((n) => n === 'Ops "triage"').length === 2);
    await press('app-prompt-dialog .zelkor-prompt-dialog__tags', 'tone');
    await app.waitFor(async () => (await entryNames()).length === 2);
    expect(await entryNames()).toEqual(['Ops "triage"', 'Ops "triage"']);
    await press('app-prompt-dialog', 'Clear filters');

    answer('CANCEL');
    const count = (await entryNames()).length;
    const before = dialogsLog().length;
    await press('app-prompt-dialog', 'Import a PROMPT.md file');
    await app.waitFor(async () => dialogsLog().length === before + 1);
    await new Promise((r) => setTimeout(r, 300));
    expect((await entryNames()).length).toBe(count);
    expect(dialogsLog().at(-1)!.options.title).toBe('Import a PROMPT.md file');
    await press('app-expanded-panel-dialog', 'Close');
  });

  it('the skill editor imports a SKILL.md without saving, exports it exactly, and File Export carries the edited skill', async () => {
    const source = join(profile.home, 'api.SKILL.md');
    const skill = { name: 'API: docs', description: 'When calling "internal" APIs', content: '# Use\n\n- Name every endpoint.' };
    writeFileSync(source, serializeSkillMd(skill));

    await press('app-prompt-panel', 'Manage');
    await app.waitFor(async () => app.execute<boolean>('return !!document.querySelector("app-skills-panel")'));
    await press('app-skills-panel', 'New skill');
    await app.waitFor(async () => app.execute<boolean>('return !!document.querySelector("app-skill-editor-dialog #skill-name")'));

    answer('CANCEL');
    await press('app-skill-editor-dialog', 'Import a SKILL.md file');
    answer(source);
    await press('app-skill-editor-dialog', 'Import a SKILL.md file');
    await app.waitFor(async () => (await app.execute<string>('return document.querySelector("#skill-name").value')) === skill.name);
    const fields = await app.execute<string[]>(
      'return ["#skill-name", "#skill-description", "#skill-content"].map((s) => document.querySelector(s).value)',
    );
    expect(fields).toEqual([skill.name, skill.description, skill.content]);
    expect(await texts('app-skills-panel .zelkor-skills__name')).toEqual([]);
    const aiTitle = await app.execute<string>(
      `return [...document.querySelectorAll('app-skill-editor-dialog button')].find((b) => b.textContent.trim() === 'AI').getAttribute('title')`,
    );
    expect(aiTitle).toBe('Improve this skill with AI');

    const exportedSkill = join(profile.home, 'exported.SKILL.md');
    answer(exportedSkill);
    await press('app-skill-editor-dialog', 'Export as SKILL.md');
    expect(await waitForFile(exportedSkill)).toBe(serializeSkillMd(skill));
    expect(dialogsLog().at(-1)!.options.defaultPath).toBe('api-docs.SKILL.md');

    await press('app-skill-editor-dialog', 'Save skill');
    await app.waitFor(async () => (await texts('app-skills-panel .zelkor-skills__name')).includes(skill.name));
    await app.execute(
      'window.__promptTest.choose(arguments[0], arguments[1])',
      'app-prompt-panel select[aria-label="Add skill"]',
      skill.name,
    );
    await app.waitFor(async () => (await texts('app-skills-panel .zelkor-skills__badge')).includes('Used by 1 agent on this canvas'));

    await app.execute(`document.querySelector('app-skills-panel .zelkor-skills__card').click()`);
    await app.waitFor(
      async () => (await app.execute<string>('return document.querySelector("#skill-content")?.value ?? ""')) === skill.content,
    );
    await type('#skill-content', '# Use\n\n- Name every endpoint and its owner.');
    await press('app-skill-editor-dialog', 'Save skill');
    await app.waitFor(async () => app.execute<boolean>('return !document.querySelector("app-skill-editor-dialog #skill-name")'));

    const workflowFile = join(profile.home, 'with-skill.zelkor.json');
    answer(workflowFile);
    await app.execute(
      `[...document.querySelectorAll('app-toolbar [role=menuitem]')].find((el) => el.textContent.trim() === 'File').click()`,
    );
    await app.waitFor(async () =>
      app.execute<boolean>(
        'return [...document.querySelectorAll("app-toolbar [role=menuitem]")].some((el) => el.textContent.trim() === "Export")',
      ),
    );
    await app.execute(
      `[...document.querySelectorAll('app-toolbar [role=menuitem]')].find((el) => el.textContent.trim() === 'Export').click()`,
    );
    const spec = JSON.parse(await waitForFile(workflowFile)) as {
      graph: { nodes: { name: string; data: { skills?: { content: string }[] } }[] };
    };
    const writer = spec.graph.nodes.find((n) => n.name === 'Writer')!;
    expect(writer.data.skills?.map((s) => s.content)).toEqual(['# Use\n\n- Name every endpoint and its owner.']);
  });
});
