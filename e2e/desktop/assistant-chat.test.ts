import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AssistantModelStandIn } from '../../ui/app/assistant/testing/assistant-model-stand-in';
import { AppSession, ROOT, newProfile, queueDialogAnswer, useLocalModel, type Profile } from './harness';

// The assistant's chat in the real app, driven through its views: every model round goes through the host's
// proxy to a loopback stand-in of the local model daemon answering with recorded turns.

interface Graph {
  nodes: { id: string; name: string }[];
  connections: { id: string }[];
}

const standIn = new AssistantModelStandIn();

describe('the assistant chat in the desktop app', () => {
  let app: AppSession;
  let profile: Profile;

  const graph = () => app.execute<Graph>('return window.__zelkorTest.assistant.graph()');
  const names = async () => (await graph()).nodes.map((n) => n.name);
  const q = (selector: string) => app.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', selector);
  const all = (selector: string) =>
    app.execute<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', selector);
  const exists = (selector: string) => app.execute<boolean>('return !!document.querySelector(arguments[0])', selector);
  const reviewBar = () => q('app-ai-review-bar [role="status"]');
  const press = (scope: string, label: string) => app.pressButton(scope, label);
  const menu = async (root: string, item: string) => {
    await app.execute(
      `[...document.querySelectorAll('.zelkor-toolbar button')].find((b) => b.textContent.trim() === arguments[0]).click();`,
      root,
    );
    await app.waitFor(() =>
      app.execute<boolean>(
        `const label = [...document.querySelectorAll('.zelkor-menu__label')].find((l) => l.textContent.trim() === arguments[0]);
         label?.closest('button')?.click();
         return !!label;`,
        item,
      ),
    );
  };
  /** Types into the chat's composer and sends with Enter. */
  const send = (text: string) =>
    app.execute(
      `const area = document.querySelector('app-assistant-chat .zelkor-composer__input');
       area.value = arguments[0];
       area.dispatchEvent(new Event('input', { bubbles: true }));
       area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
      text,
    );
  const paste = (text: string) =>
    app.execute(
      `const area = document.querySelector('app-assistant-chat .zelkor-composer__input');
       const data = new DataTransfer();
       data.setData('text/plain', arguments[0]);
       area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`,
      text,
    );
  const idle = () => app.waitFor(async () => !(await exists('app-assistant-chat .zelkor-btn--stop')), 20_000);
  const setMode = (mode: 'ask' | 'plan' | 'agent') => app.click(`app-assistant-chat .zelkor-modes__btn[aria-label="${mode}"]`);
  const confirmTitle = () => q('.zelkor-confirm__card .zelkor-confirm__title');
  const requestBody = (i: number) =>
    JSON.parse(standIn.served[i]!.body) as { messages: { role: string; content: string }[]; tools?: { function: { name: string } }[] };

  beforeAll(async () => {
    await standIn.start();
    profile = newProfile();
    app = await AppSession.start(profile);
    await useLocalModel(app, standIn.origin);
    // A research flow to talk about, built by a palette turn and kept.
    standIn.play(['agent-1-add-nodes.sse', 'agent-2-connect.sse', 'agent-3-summary.sse'], ROOT);
    await app.execute('return window.__zelkorTest.assistant.run("Build a research flow", "agent")');
    await app.waitFor(async () => (await names()).length === 3 && (await reviewBar()) !== null, 20_000);
    await app.click('.zelkor-ai-review__keep');
    await menu('Window', 'Assistant');
    await app.waitFor(() => exists('app-assistant-panel'));
    await press('app-assistant-panel', 'New chat');
    await app.waitFor(() => exists('app-assistant-chat'));
  });
  afterAll(async () => {
    await app?.close();
    await standIn.stop();
  });
  beforeEach(() => standIn.reset());

  it('asks with read tools only, and the answer renders', async () => {
    standIn.play(['ask-1-read-state.sse', 'ask-2-answer.sse'], ROOT);
    await send('What is on the canvas?');
    await app.waitFor(() => exists('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown strong'), 20_000);
    expect(await all('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown strong')).toEqual(['Researcher', 'Reviewer']);
    expect(await all('app-assistant-chat .zelkor-steps__summary span')).toEqual(['Performed 1 step']);
    // An ask turn is offered the read tools of every action set, never a write.
    const offered = requestBody(0).tools!.map((t) => t.function.name);
    expect(offered).toContain('graph_read_state');
    expect(offered.filter((name) => /^graph_(add|connect|remove|update|arrange)/.test(name))).toEqual([]);
    expect(standIn.served.every((s) => s.url === '/v1/chat/completions')).toBe(true);
    await app.screenshot('desktop-chat-ask');
  });

  it('applies a plan card, reverts it, applies it again and keeps it', async () => {
    await setMode('plan');
    standIn.play(['plan.sse'], ROOT);
    await send('Swap the reviewer for a writer');
    await app.waitFor(() => exists('app-assistant-chat .zelkor-plan'), 20_000);
    expect(await q('app-assistant-chat .zelkor-plan__header span')).toBe('Proposed changes · 3 steps');
    expect(await all('app-assistant-chat .zelkor-plan__title')).toEqual(expect.arrayContaining(['Add Writer']));
    await press('app-assistant-chat .zelkor-plan', 'Apply to canvas');
    await app.waitFor(async () => (await confirmTitle()) === 'Remove a node');
    await app.click('.zelkor-confirm__btn--filled');
    await app.waitFor(() => exists('app-assistant-chat .zelkor-plan__applied'), 20_000);
    expect(await q('app-assistant-chat .zelkor-plan__applied')).toBe(' Applied to canvas ');
    expect(await all('app-assistant-chat .zelkor-plan__footer .zelkor-btn')).toEqual(['Re-apply']);
    expect(await names()).toEqual(['Start', 'Researcher', 'Writer']);
    expect(await reviewBar()).toContain(' AI edited the canvas (3 changes)');
    await app.screenshot('desktop-chat-plan-applied');

    await app.click('.zelkor-ai-review__revert');
    await app.waitFor(async () => (await names()).join() === 'Start,Researcher,Reviewer');
    await press('app-assistant-chat .zelkor-plan', 'Re-apply');
    await app.waitFor(async () => (await confirmTitle()) === 'Remove a node');
    await app.click('.zelkor-confirm__btn--filled');
    await app.waitFor(async () => (await reviewBar()) !== null, 20_000);
    await app.click('.zelkor-ai-review__keep');
    await app.waitFor(async () => (await reviewBar()) === null);
    expect(await names()).toEqual(['Start', 'Researcher', 'Writer']);
  });

  it('an agent turn asks before removing the Writer; declined it says so, confirmed the Writer goes', async () => {
    await setMode('agent');
    standIn.play(['agent-remove-writer.sse', 'agent-remove-writer-summary.sse'], ROOT);
    await send('Remove the Writer');
    await app.waitFor(async () => (await confirmTitle()) === 'Remove a node', 20_000);
    await app.click('.zelkor-confirm__btn--text');
    await idle();
    await app.waitFor(async () => (await all('app-assistant-chat .zelkor-markdown strong')).includes('Did not work:'));
    const lastAnswer = await app.execute<string>(
      `const answers = document.querySelectorAll('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown');
       return answers[answers.length - 1].textContent;`,
    );
    expect(lastAnswer).toContain('The user declined "Remove a node", so nothing changed.');
    expect(await names()).toContain('Writer');

    standIn.play(['agent-remove-writer.sse', 'agent-remove-writer-summary.sse'], ROOT);
    await send('Remove the Writer');
    await app.waitFor(async () => (await confirmTitle()) === 'Remove a node', 20_000);
    await app.click('.zelkor-confirm__btn--filled');
    await idle();
    await app.waitFor(async () => !(await names()).includes('Writer'));
    expect(await reviewBar()).toContain(' AI edited the canvas (1 change)');
    await app.click('.zelkor-ai-review__keep');
  });

  it('offers to read a pasted bare loopback address; the host refuses it and the request says so', async () => {
    await setMode('ask');
    const address = standIn.origin + '/docs';
    await paste('see ' + address + ' for details');
    expect(await exists('app-assistant-chat .zelkor-paste-offer')).toBe(false);
    await paste(address);
    await app.waitFor(() => exists('app-assistant-chat .zelkor-paste-offer'));
    expect((await q('app-assistant-chat .zelkor-paste-offer span'))?.trim()).toBe(`Let the assistant read ${new URL(address).host}?`);
    await press('app-assistant-chat .zelkor-paste-offer', 'Attach as reference');
    await app.waitFor(() => exists('app-assistant-chat .zelkor-context .zelkor-chip--failed'), 20_000);
    standIn.play(['ask-2-answer.sse'], ROOT);
    await send('What does the page say?');
    await idle();
    await app.waitFor(async () => standIn.served.length === 1);
    const system = requestBody(0).messages.find((m) => m.role === 'system')?.content ?? '';
    expect(system).toContain('### Not readable');
    expect(system).toContain(address);
    expect(await exists('app-assistant-chat .zelkor-turn--user .zelkor-chip--failed')).toBe(true);
  });

  it('File ▸ Import of an n8n file offers the conversion, then a new tab holds the import thread and its card', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'zelkor-import-'));
    const file = join(folder, 'lead-intake.json');
    writeFileSync(file, readFileSync(resolve(ROOT, 'fixtures/imports/n8n-lead-intake.json')));
    queueDialogAnswer(profile, file);
    standIn.play(['import-plan.sse'], ROOT);
    await menu('File', 'Import');
    await app.waitFor(async () => (await confirmTitle()) === 'Convert this n8n workflow?');
    expect(await q('.zelkor-confirm__card .zelkor-confirm__message')).toBe(
      '"lead-intake.json" is an n8n export (4 nodes), not a Zelkor workflow. The assistant can rebuild it in a new tab as a plan you review and apply.',
    );
    await app.click('.zelkor-confirm__btn--filled');
    await app.waitFor(() => exists('app-assistant-chat .zelkor-plan'), 20_000);
    expect(await all('.zelkor-doctab .zelkor-doctab__name')).toEqual(['Untitled Workflow', 'Lead intake']);
    expect(await all('app-assistant-chat .zelkor-bubble')).toEqual(['Import from n8n: "Lead intake" (4 nodes)']);
    expect(await all('app-assistant-chat .zelkor-plan__title')).toEqual(['Add Lead webhook', 'Add Qualifier', 'Connect t1 → a1']);
    expect(requestBody(0).messages.find((m) => m.role === 'system')?.content).toContain('migration converter');
    await app.screenshot('desktop-chat-import');
    await press('app-assistant-chat .zelkor-plan', 'Apply to canvas');
    await app.waitFor(() => exists('app-assistant-chat .zelkor-plan__applied'), 20_000);
    expect(await names()).toEqual(['Lead webhook', 'Qualifier']);
    expect((await graph()).connections).toHaveLength(1);
  });
});
