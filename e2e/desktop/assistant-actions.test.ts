import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  AssistantModelStandIn,
  systemPromptOf,
  textAnswer,
  toolCallAnswer,
  toolResultsIn,
} from '../../ui/app/assistant/testing/assistant-model-stand-in';
import { AppSession, graphNode, newProfile, queueDialogAnswer, useLocalModel, type Profile } from './harness';
import { menu, textOf } from './managed-cloud';

// The assistant's actions beyond the canvas in the real app, asked for in the chat on "Lead triage" (Manual Trigger →
// Writer). Every model request goes through the host's proxy to one loopback stand-in of the local model daemon: the
// assistant's rounds and the Writer's run answer from scripts of their own, told apart by the system prompt.

const SERVICE = `zelkor-e2e-assistant-actions-${process.pid}`;
const CTRL = '\uE009';
const WRITER_PROMPT = 'You are the Lead triage writer. Sort the lead into hot, warm or cold.';
const TOKEN = 'crm-token-6f1d93b2a7';
const RUN_QUESTION = 'Run "Lead triage" now? It executes the workflow, and its model calls cost money.';

const standIn = new AssistantModelStandIn();

interface Graph {
  nodes: { id: string; name: string; kind: string }[];
}

describe('assistant actions beyond the canvas in the desktop app', () => {
  let app: AppSession;
  let profile: Profile;
  /** The connection the assistant creates; its token is removed from the keychain at the end. */
  let crmId = '';

  const exists = (selector: string) => app.execute<boolean>('return !!document.querySelector(arguments[0])', selector);
  const all = (selector: string) =>
    app.execute<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', selector);
  const graph = () => app.execute<Graph>('return window.__zelkorTest.assistant.graph()');
  const confirmCard = async () => ({
    title: await textOf(app, '.zelkor-confirm__card .zelkor-confirm__title'),
    message: await app.execute<string>(
      'return document.querySelector(".zelkor-confirm__card .zelkor-confirm__message")?.textContent ?? ""',
    ),
  });
  const waitForCard = async (title: string) => {
    await app.waitFor(async () => (await textOf(app, '.zelkor-confirm__card .zelkor-confirm__title')) === title, 20_000);
    return confirmCard();
  };
  /** Types into the chat's composer, then presses Enter once the page has taken the text in, as a person does. */
  const send = async (text: string) => {
    await app.execute(
      `const area = document.querySelector('app-assistant-chat .zelkor-composer__input');
       area.value = arguments[0];
       area.dispatchEvent(new Event('input', { bubbles: true }));`,
      text,
    );
    await app.execute(
      `document.querySelector('app-assistant-chat .zelkor-composer__input')
         .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
    );
  };
  /** The turn has ended once the chat offers Send again and the last model round has been served. */
  const idle = (rounds: number) =>
    app.waitFor(async () => assistantRequests().length >= rounds && !(await exists('app-assistant-chat .zelkor-btn--stop')), 30_000);
  /** Brings the Assistant tab forward again after another panel took its side. */
  const showChat = () =>
    app.waitFor(() =>
      app.execute<boolean>(
        `[...document.querySelectorAll('app-sidebar .zelkor-tab')].find((t) => t.textContent.trim() === 'Assistant')?.click();
         return (document.querySelector('app-assistant-chat')?.getClientRects().length ?? 0) > 0;`,
      ),
    );
  const setMode = (mode: 'ask' | 'plan' | 'agent') => app.click(`app-assistant-chat .zelkor-modes__btn[aria-label="${mode}"]`);
  const fromWriter = (body: string) => systemPromptOf(body).startsWith(WRITER_PROMPT);
  const assistantRequests = () => standIn.served.filter((s) => !fromWriter(s.body));
  const writerRequests = () => standIn.served.filter((s) => fromWriter(s.body));
  /** The markdown of the chat's last answer: its bold notes and list items. */
  const lastAnswer = () =>
    app.execute<{ strong: string[]; items: string[]; text: string }>(
      `const answers = document.querySelectorAll('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown');
       const last = answers[answers.length - 1];
       return {
         strong: [...(last?.querySelectorAll('strong') ?? [])].map((e) => e.textContent.trim()),
         items: [...(last?.querySelectorAll('li') ?? [])].map((e) => e.textContent.trim()),
         text: last?.textContent ?? '',
       };`,
    );
  const runLines = async () => {
    await app.execute(
      `[...document.querySelectorAll('app-bottom-terminal .zelkor-console__tab')].find((t) => t.textContent.includes('Run'))?.click()`,
    );
    return (await all('app-bottom-terminal .zelkor-console__message')).filter(Boolean);
  };
  /** Whether the newest answer's foot shows between the top of the side panel and the composer below it. */
  const newestAnswerInView = () =>
    app.execute<boolean>(
      `const answers = document.querySelectorAll('app-assistant-chat .zelkor-turn--assistant');
       const last = answers[answers.length - 1]?.getBoundingClientRect();
       const composer = document.querySelector('app-assistant-chat .zelkor-chat__bottom').getBoundingClientRect();
       const panel = document.querySelector('app-assistant-panel').getBoundingClientRect();
       return !!last && last.bottom <= composer.top + 1 && last.bottom > panel.top;`,
    );
  const localRuns = () => app.execute<unknown[]>('return window.__zelkorTest.localRuns()');

  beforeAll(async () => {
    await standIn.start();
    profile = newProfile();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    await useLocalModel(app, standIn.origin);
    const writer = {
      ...graphNode('writer', 'agent', { provider: 'ollama', model: 'qwen2.5:7b', prompt: WRITER_PROMPT }),
      name: 'Writer',
      category: 'agent',
      position: { x: 660, y: 160 },
    };
    const spec = {
      version: 1,
      id: 'wf-lead-triage',
      name: 'Lead triage',
      graph: {
        nodes: [{ ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger', position: { x: 360, y: 160 } }, writer],
        connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'writer.in-in', kind: 'handoff' }],
      },
      savedAt: '2026-01-01T00:00:00.000Z',
    };
    const path = join(profile.home, 'lead-triage.zelkor.json');
    writeFileSync(path, JSON.stringify(spec));
    queueDialogAnswer(profile, path);
    await menu(app, 'File', 'Import');
    await app.waitFor(async () => (await all('.zelkor-doctab__name')).includes('Lead triage'));
    // Saved, so its suites and runs belong to a stored workflow.
    await app.keys([CTRL, 's']);
    await app.waitFor(async () => !(await textOf(app, '.zelkor-statusbar')).includes('unsaved'));
    await menu(app, 'Window', 'Assistant');
    await app.pressButton('app-assistant-panel', 'New chat');
    await app.waitFor(() => exists('app-assistant-chat'));
    await setMode('agent');
  }, 120_000);
  afterAll(async () => {
    if (crmId) await app?.invoke('set_secret', { key: `conn:${crmId}:token`, value: '' });
    await app?.close();
    await standIn.stop();
  });
  beforeEach(() => standIn.reset());

  it('starts a run only once confirmed: cancelled nothing runs; confirmed the run completes and is listed as not revertable', async () => {
    const runStart = toolCallAnswer('run_start', { input: 'hello' });
    standIn.playBodies([runStart, textAnswer('I did not start the run.')]);
    await send('Run it with input hello');
    expect(await waitForCard('Run the workflow')).toEqual({ title: 'Run the workflow', message: `${RUN_QUESTION}\n\nInput: hello` });
    await app.click('.zelkor-confirm__btn--text');
    await idle(2);
    expect(toolResultsIn(assistantRequests()[1]!.body)).toEqual([
      { ok: false, message: 'The user declined "Run the workflow", so nothing changed.' },
    ]);
    expect(writerRequests()).toEqual([]);
    expect(await localRuns()).toEqual([]);

    standIn.reset();
    standIn.playBodies([runStart, textAnswer('The run of Lead triage has started.')]);
    standIn.playFor(WRITER_PROMPT, [textAnswer('Warm lead: hello.')]);
    await send('Run it with input hello');
    await waitForCard('Run the workflow');
    await app.click('.zelkor-confirm__btn--filled');
    await app.waitFor(async () => (await runLines()).at(-1) === 'Run completed.', 30_000);
    await idle(2);
    expect(toolResultsIn(assistantRequests()[1]!.body)[0]).toMatchObject({ ok: true, data: { started: true } });
    expect(writerRequests()).toHaveLength(1);
    const writerBody = JSON.parse(writerRequests()[0]!.body) as { messages: { role: string; content: string }[] };
    expect(writerBody.messages.filter((m) => m.role === 'user').map((m) => m.content)).toEqual([expect.stringContaining('hello')]);
    await app.waitFor(async () => (await lastAnswer()).strong.includes('Not covered by Revert:'));
    expect((await lastAnswer()).items).toEqual(['Running "Lead triage"']);
    expect(await localRuns()).toHaveLength(1);
    await app.screenshot('desktop-assistant-run-start');
  });

  it('creates an eval suite with one case, and the Evals panel lists it', async () => {
    standIn.playBodies([
      toolCallAnswer('eval_create_suite', { name: 'Smoke' }),
      // The model reads the new suite's id from the result it was handed.
      (body) => {
        const created = toolResultsIn(body).at(-1)!.data as { suiteId: string };
        return toolCallAnswer('eval_add_case', { suiteId: created.suiteId, name: 'Greets', input: 'hello', expected: 'hello' });
      },
      textAnswer('Created the Smoke suite with one case.'),
    ]);
    await send('Create an eval suite Smoke with one case');
    await idle(3);
    expect(toolResultsIn(assistantRequests()[2]!.body).map((r) => r.ok)).toEqual([true, true]);
    expect((await lastAnswer()).items).toEqual(['Creating eval suite "Smoke"', 'Adding eval case "Greets"']);

    await menu(app, 'Window', 'Evals');
    await app.waitFor(async () => (await all('app-evals-panel [data-eval-suite] .zelkor-evals__grow')).includes('Smoke'), 15_000);
    expect((await textOf(app, 'app-evals-panel [data-eval-suite] .zelkor-evals__meta')).startsWith('1 case · updated')).toBe(true);
    await app.click('app-evals-panel [data-eval-suite]');
    await app.waitFor(async () => (await all('app-evals-panel [data-eval-case]')).length === 1);
    expect(
      await app.execute<string[]>(
        `return ['Case name', 'Input', 'Expected'].map((label) =>
           document.querySelector('app-evals-panel [data-eval-case] [aria-label="' + label + '"]').value)`,
      ),
    ).toEqual(['Greets', 'hello', 'hello']);
    await app.screenshot('desktop-assistant-eval-suite');
  });

  it('changes the zoom sensitivity after asking, and Settings shows 2', async () => {
    await showChat();
    standIn.playBodies([
      toolCallAnswer('settings_write', { settingId: 'zoom-sensitivity', value: 2 }),
      textAnswer('Zoom sensitivity is now 2.'),
    ]);
    await send('Set the zoom sensitivity to 2');
    expect((await waitForCard('Change an application setting')).message).toBe('Change the "Zoom sensitivity" setting to 2?');
    await app.click('.zelkor-confirm__btn--filled');
    await idle(2);
    await app.keys([CTRL, ',']);
    await app.waitFor(() => exists('[role="dialog"][aria-label="Settings"]'));
    await app.execute(
      `[...document.querySelectorAll('[role="dialog"][aria-label="Settings"] nav button')].find((b) => b.textContent.trim() === 'Canvas').click()`,
    );
    await app.waitFor(() => exists('#zoom-sensitivity-control'));
    expect(await app.execute<string>('return document.querySelector("#zoom-sensitivity-control").value')).toBe('2');
    expect(await textOf(app, '#zoom-sensitivity-control + .zelkor-settings__slider-value')).toBe('2');
    await app.screenshot('desktop-assistant-setting');
    await app.keys(['\uE00C']);
    await app.waitFor(async () => !(await exists('[role="dialog"][aria-label="Settings"]')));
  });

  it('creates the CRM connection after asking; once its token is stored the list says so and no request holds it', async () => {
    await showChat();
    standIn.playBodies([
      toolCallAnswer('connection_create', {
        name: 'CRM',
        type: 'http',
        config: { baseUrl: 'https://crm.example.test' },
        secretKeys: ['token'],
      }),
      textAnswer('Created CRM.'),
    ]);
    await send('Create an http connection CRM with a token');
    expect((await waitForCard('Create a connection')).message).toBe(
      'Create the http connection "CRM"? You will need to enter its secret values in the Connections panel.',
    );
    await app.click('.zelkor-confirm__btn--filled');
    await idle(2);
    const created = toolResultsIn(assistantRequests()[1]!.body)[0]!;
    expect(created).toMatchObject({
      ok: true,
      data: { name: 'CRM' },
      message: 'Created "CRM"; enter its secret values in the Connections panel.',
    });
    crmId = (created.data as { connectionId: string }).connectionId;
    await menu(app, 'Window', 'Connections');
    await app.waitFor(
      async () =>
        (await all(`app-connections-panel app-panel-card[data-connection-id="${crmId}"] .zelkor-connections__name`)).includes('CRM'),
      15_000,
    );
    await app.screenshot('desktop-assistant-connection');

    expect(await app.invoke('set_secret', { key: `conn:${crmId}:token`, value: TOKEN })).toEqual({ ok: true, value: null });
    standIn.reset();
    standIn.playBodies([toolCallAnswer('connection_list', {}), textAnswer('CRM has its token stored.')]);
    await send('Which connections are there?');
    await idle(2);
    const listed = toolResultsIn(assistantRequests()[1]!.body)[0]!.data as { connections: { id: string; secrets: object }[] };
    expect(listed.connections.find((c) => c.id === crmId)?.secrets).toEqual({ token: true });
    expect(standIn.served.filter((s) => s.body.includes(TOKEN))).toEqual([]);
  });

  it('Ask mode refuses a run start, tells the model so and starts nothing', async () => {
    const runsBefore = (await localRuns()).length;
    await showChat();
    await setMode('ask');
    standIn.playBodies([toolCallAnswer('run_start', {}), textAnswer('I cannot start runs in Ask mode.')]);
    await send('Run it');
    await idle(2);
    expect(toolResultsIn(assistantRequests()[1]!.body)).toEqual([
      {
        ok: false,
        message: '"Run the workflow" changes the studio, which Ask mode cannot do. Switch to Plan or Agent mode.',
      },
    ]);
    expect(await exists('.zelkor-confirm__card')).toBe(false);
    expect(writerRequests()).toEqual([]);
    expect(await localRuns()).toHaveLength(runsBefore);
    await setMode('agent');
  });

  it('a turn that only adds a connector step offers Revert, which removes the node', async () => {
    await showChat();
    standIn.playBodies([
      toolCallAnswer('connector_add_step', { connectorId: 'builtin:cx-rest-api', stepId: 'get-record' }),
      textAnswer('Added the Get one record step.'),
    ]);
    const before = (await graph()).nodes.map((n) => n.id);
    await send('Add the REST API get-record step');
    await idle(2);
    await app.waitFor(async () => (await textOf(app, 'app-ai-review-bar [role="status"]')).includes('AI edited the canvas (1 change)'));
    expect(await app.execute<string>('return document.querySelector("app-ai-review-bar [role=\\"status\\"]").textContent')).toContain(
      ' AI edited the canvas (1 change)',
    );
    const added = (await graph()).nodes.filter((n) => !before.includes(n.id));
    expect(added).toHaveLength(1);
    // The thread is taller than the panel by now; it follows the newest answer.
    await app.waitFor(newestAnswerInView, 5_000);
    await app.screenshot('desktop-assistant-connector-step');
    await app.click('.zelkor-ai-review__revert');
    await app.waitFor(async () => (await graph()).nodes.map((n) => n.id).join() === before.join());
    expect(await exists('app-ai-review-bar [role="status"]')).toBe(false);
  });
});
