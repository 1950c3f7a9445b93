import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AssistantModelStandIn } from '../../ui/app/assistant/testing/assistant-model-stand-in';
import { openPage, stopAll, type PageSession } from './harness';

// The assistant in the plain browser page: the page's own model stream calls a loopback stand-in of the local
// model daemon (with CORS, as the page is another origin), which answers with the recorded turns.

const ROOT = resolve(import.meta.dirname, '..', '..');
const SHOTS = process.env['ZELKOR_SHOTS'];
const standIn = new AssistantModelStandIn();
standIn.cors = true;

beforeAll(() => standIn.start());
afterAll(async () => {
  await stopAll();
  await standIn.stop();
});

async function open(): Promise<PageSession> {
  const session = await openPage('/');
  await session.context.addInitScript(
    `localStorage.setItem('zelkor.layout.ollamaBaseUrl', ${JSON.stringify(JSON.stringify(standIn.origin))});
     localStorage.setItem('zelkor.layout.defaultModel', '"qwen2.5:7b"');`,
  );
  await session.page.reload();
  await session.page.locator('app-toolbar').waitFor({ timeout: 15_000 });
  standIn.reset();
  return session;
}

async function shot(session: PageSession, name: string): Promise<void> {
  if (SHOTS) await session.page.screenshot({ path: resolve(SHOTS, `${name}.png`) });
}

async function showAssistantTab(session: PageSession): Promise<void> {
  await session.page.getByRole('menuitem', { name: 'Window' }).click();
  await session.page.getByRole('menuitem', { name: 'Assistant' }).click();
  await session.page.locator('app-assistant-panel').waitFor();
}

const composer = (s: PageSession) => s.page.locator('app-assistant-panel textarea');

describe('the assistant chat', () => {
  it('asks: the step is done, the answer streams in, and web references need a sign-in', async () => {
    const session = await open();
    await showAssistantTab(session);
    const panel = session.page.locator('app-assistant-panel');
    await panel.getByRole('heading', { name: 'Build with AI' }).waitFor();
    await shot(session, 'assistant-empty');
    await panel.locator('.zelkor-assistant-start__button').click();
    await panel.getByText('What would you like to do?').waitFor();
    const reference = panel.getByRole('button', { name: 'Reference a web page' });
    expect(await reference.isDisabled()).toBe(true);
    expect(await reference.getAttribute('title')).toBe('Referencing web pages needs the desktop app or a Zelkor Cloud sign-in');

    standIn.play(['ask-1-read-state.sse', 'ask-2-answer.sse'], ROOT);
    await composer(session).fill('What is on the canvas?');
    await composer(session).press('Enter');
    const summary = panel.getByRole('button', { name: /^Performed 1 step/ });
    await summary.waitFor({ timeout: 15_000 });
    await summary.click();
    const row = panel.locator('.zelkor-step');
    await expect.poll(() => row.locator('.zelkor-step__label').innerText()).toBe('Inspecting the canvas');
    expect(await row.locator('.zelkor-step__status').innerText()).toBe('Done');
    await expect
      .poll(() => panel.locator('.zelkor-turn--assistant .zelkor-markdown').innerText())
      .toBe('The canvas has Researcher handing off to Reviewer. Nothing runs it yet: add a Manual Trigger before the Researcher.');
    expect(await panel.locator('.zelkor-turn--assistant .zelkor-markdown strong').allInnerTexts()).toEqual(['Researcher', 'Reviewer']);
    expect(await panel.locator('.zelkor-assistant-panel__back').innerText()).toBe('What is on the canvas?');
    await shot(session, 'assistant-ask');
    const bodies = standIn.served.map((s) => JSON.parse(s.body) as { tools?: { function: { name: string } }[] });
    // An ask turn is offered the read tools of every action set, never a write.
    const offered = bodies[0]!.tools!.map((t) => t.function.name);
    expect(offered).toContain('graph_read_state');
    expect(offered.filter((name) => /^graph_(add|connect|remove|update|arrange)/.test(name))).toEqual([]);

    // Back in the list, the thread is there.
    await panel.locator('.zelkor-assistant-panel__back').click();
    await expect.poll(() => panel.locator('.zelkor-thread__title').allInnerTexts()).toEqual(['What is on the canvas?']);
    expect(await panel.locator('.zelkor-thread__meta').innerText()).toMatch(/^2 messages · [A-Z][a-z]{2} \d{1,2}, \d\d:\d\d$/);
    await session.close();
  });

  it('a pasted n8n export becomes an import turn with its plan card', async () => {
    const session = await open();
    await showAssistantTab(session);
    const panel = session.page.locator('app-assistant-panel');
    await panel.locator('.zelkor-assistant-start__button').click();
    standIn.play(['plan.sse'], ROOT);
    await composer(session).fill(readFileSync(resolve(ROOT, 'fixtures/imports/n8n-lead-intake.json'), 'utf8'));
    await composer(session).press('Enter');
    const card = panel.locator('.zelkor-plan');
    await card.waitFor({ timeout: 15_000 });
    await expect.poll(() => panel.locator('.zelkor-bubble').innerText()).toBe('Import from n8n: "Lead intake" (4 nodes)');
    expect(await card.locator('.zelkor-plan__header span').innerText()).toMatch(/^Proposed changes · \d+ steps?$/);
    expect(await card.getByRole('button', { name: 'Apply to canvas' }).isEnabled()).toBe(true);
    const body = JSON.parse(standIn.served[0]!.body) as { messages: { role: string; content: string }[] };
    expect(body.messages[0]!.content).toContain('migration converter');
    expect(body.messages.at(-1)!.content.startsWith('Convert this n8n workflow to a Zelkor workflow:')).toBe(true);
    await shot(session, 'assistant-import-card');
    await session.close();
  });
});

describe('the command palette', () => {
  it('Ctrl+P, Agent, Enter: designs, builds, and continues in the chat', async () => {
    const session = await open();
    const page = session.page;
    await page.locator('app-graph-canvas').click({ position: { x: 400, y: 300 } });
    await page.keyboard.press('Control+p');
    const palette = page.locator('app-command-palette');
    await palette.locator('textarea').waitFor();
    await palette.getByRole('radio', { name: 'Agent' }).click();
    standIn.play(['agent-1-add-nodes.sse', 'agent-2-connect.sse', 'agent-3-summary.sse'], ROOT);
    standIn.holdAnswer(0);
    await palette.locator('textarea').fill('Build a research flow');
    await palette.locator('textarea').press('Enter');
    await standIn.whenHeld();
    await expect.poll(() => palette.getByRole('status').innerText()).toContain('Designing your workflow…');
    await shot(session, 'palette-thinking');
    standIn.release();
    const status = palette.getByRole('status');
    await expect.poll(() => status.innerText(), { timeout: 15_000 }).toContain('Built a research flow');
    await shot(session, 'palette-done');
    await palette.getByRole('button', { name: 'Continue in chat' }).click();
    const dialog = page.locator('app-assistant-dialog');
    await dialog.locator('app-assistant-chat').waitFor();
    await expect.poll(() => dialog.locator('.zelkor-bubble').innerText()).toBe('Build a research flow');
    expect(await dialog.locator('.zelkor-assistant-dialog__main-head').innerText()).toBe('Build a research flow');
    await expect.poll(() => page.locator('app-command-palette').count()).toBe(0);
    await shot(session, 'assistant-dialog');
    await session.close();
  });

  it('an HTTP 500 answer shows the error and Retry', async () => {
    const session = await open();
    const page = session.page;
    await page.locator('app-graph-canvas').click({ position: { x: 400, y: 300 } });
    await page.keyboard.press('Control+p');
    const palette = page.locator('app-command-palette');
    standIn.play([], ROOT);
    await palette.locator('textarea').fill('Build anything');
    await palette.locator('textarea').press('Enter');
    const retry = palette.getByRole('button', { name: 'Retry' });
    await retry.waitFor({ timeout: 15_000 });
    expect(await palette.getByRole('status').innerText()).toMatch(/500/);
    await shot(session, 'palette-error');
    await retry.click();
    await expect.poll(() => palette.getByRole('status').innerText()).toBe('Describe a workflow and the AI builds it on the canvas.');
    await session.close();
  });
});
