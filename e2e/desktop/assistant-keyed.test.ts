import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AssistantModelStandIn } from '../../ui/app/assistant/testing/assistant-model-stand-in';
import { AppSession, ROOT, newProfile } from './harness';

// The assistant on a keyed provider in the real app: the key sits in the real keychain, every round goes through
// the host's proxy to a loopback stand-in answering in the provider's own Messages form.

const SERVICE = 'zelkor-e2e-assistant-keyed';
const KEY = 'sk-ant-e2e-assistant-0123456789';
const MODEL = 'claude-sonnet-4-5';

interface ContentBlock {
  type: string;
  thinking?: string;
  signature?: string;
  name?: string;
}
interface MessagesBody {
  thinking?: { type: string };
  messages: { role: string; content: string | ContentBlock[] }[];
}

const standIn = new AssistantModelStandIn();

describe('the assistant on a keyed provider in the desktop app', () => {
  let app: AppSession;

  const exists = (selector: string) => app.execute<boolean>('return !!document.querySelector(arguments[0])', selector);
  const text = (selector: string) =>
    app.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', selector);
  const press = (scope: string, label: string) => app.pressButton(scope, label);
  const body = (i: number) => JSON.parse(standIn.served[i]!.body) as MessagesBody;
  const writer = async () =>
    (await app.execute<{ name: string; data: Record<string, unknown> }[]>('return window.__zelkorTest.assistant.graph().nodes')).find(
      (n) => n.name === 'Writer',
    );

  beforeAll(async () => {
    await standIn.start();
    app = await AppSession.start(newProfile(), {
      ZELKOR_KEYCHAIN_SERVICE: SERVICE,
      ZELKOR_TEST_PROVIDER_ENDPOINT_ANTHROPIC: standIn.origin,
    });
    expect(await app.invoke('set_provider_key', { provider: 'anthropic', key: KEY })).toEqual({ ok: true, value: null });
    await app.execute(
      `window.__beforeReload = true;
       localStorage.setItem('zelkor.layout.defaultProvider', JSON.stringify('anthropic'));
       localStorage.setItem('zelkor.layout.defaultModel', JSON.stringify(arguments[0]));
       location.reload();`,
      MODEL,
    );
    await app.waitFor(() => app.execute<boolean>('return !window.__beforeReload && !!window.__zelkorTest?.assistant'), 30_000);
    await app.waitFor(() => exists('app-agents-palette .zelkor-palette__item'), 15_000);
    // One Writer on the canvas, selected, so the prompt panel edits it.
    await app.execute(
      `[...document.querySelectorAll('app-agents-palette .zelkor-palette__item')].find((el) => el.textContent.trim() === 'Writer').click()`,
    );
    await app.waitFor(async () => (await text('app-prompt-panel .zelkor-prompt-panel__name')) === 'Writer');
  }, 90_000);
  afterAll(async () => {
    await app?.invoke('set_provider_key', { provider: 'anthropic', key: '' });
    await app?.close();
    await standIn.stop();
  });
  beforeEach(() => standIn.reset());

  it('shows the model thinking while it streams, then the thought; the next round sends the signed block back', async () => {
    await app.execute(`[...document.querySelectorAll('.zelkor-toolbar button')].find((b) => b.textContent.trim() === 'Window').click();`);
    await app.waitFor(() =>
      app.execute<boolean>(
        `const label = [...document.querySelectorAll('.zelkor-menu__label')].find((l) => l.textContent.trim() === 'Assistant');
         label?.closest('button')?.click();
         return !!label;`,
      ),
    );
    await press('app-assistant-panel', 'New chat');
    await app.waitFor(() => exists('app-assistant-chat'));
    await app.click('app-assistant-chat .zelkor-modes__btn[aria-label="ask"]');

    standIn.play(['anthropic-ask-read-state.sse', 'anthropic-ask-answer.sse'], ROOT);
    // The first round stops after its two thinking deltas until released.
    standIn.holdAnswer(0, 4);
    await app.execute(
      `const area = document.querySelector('app-assistant-chat .zelkor-composer__input');
       area.value = arguments[0];
       area.dispatchEvent(new Event('input', { bubbles: true }));
       area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
      'What is on the canvas?',
    );
    await standIn.whenHeld();
    await app.waitFor(
      async () => ((await text('app-assistant-chat app-thinking-bubble .zelkor-thinking__window')) ?? '').includes('read the graph state'),
      20_000,
    );
    expect((await text('app-assistant-chat app-thinking-bubble .zelkor-thinking__header'))?.trim()).toMatch(/^Thinking\s*\d+s$/);
    await app.screenshot('desktop-chat-thinking');
    standIn.release();

    await app.waitFor(() => exists('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown strong'), 20_000);
    expect(await text('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown strong')).toBe('Writer');
    expect((await text('app-assistant-chat app-chat-thought .zelkor-thought__header'))?.trim()).toMatch(/^Thought (briefly|for .+)$/);

    expect(standIn.served.map((s) => s.url)).toEqual(['/v1/messages', '/v1/messages']);
    expect(body(0).thinking?.type).toBe('enabled');
    // The tool loop's second request carries the thinking block unchanged, signature included, before the call.
    const replayed = body(1).messages.find((m) => m.role === 'assistant' && Array.isArray(m.content))?.content as ContentBlock[];
    expect(replayed.map((b) => b.type)).toEqual(['thinking', 'tool_use']);
    expect(replayed[0]).toMatchObject({
      thinking: 'The user wants to know what is on the canvas. I should read the graph state before answering.',
      signature: expect.stringMatching(/^EpgBCkYI/),
    });
    expect(replayed[1]!.name).toBe('graph_read_state');
    expect(standIn.served.every((s) => !s.body.includes(KEY))).toBe(true);
  });

  it('writes a prompt with AI for a Writer whose prompt is empty and stores the streamed text', async () => {
    // The chat took the side panel; its Prompt tab brings the editor back.
    await app.waitFor(() =>
      app.execute<boolean>(
        `const tab = [...document.querySelectorAll('[role="tab"], button')].find((b) => b.textContent.trim() === 'Prompt');
         tab?.click();
         return !!tab && !!document.querySelector('app-prompt-panel #panel-prompt')?.offsetParent;`,
      ),
    );
    await app.execute(
      `const box = document.querySelector('app-prompt-panel #panel-prompt');
       box.value = '';
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await app.waitFor(async () => (await writer())?.data['prompt'] === '');
    await app.waitFor(
      async () =>
        (await app.execute<string | null>(
          `return document.querySelector('app-prompt-panel button[aria-label="AI"]').getAttribute('title')`,
        )) === 'Generate a prompt with AI',
    );

    standIn.play(['anthropic-writer-prompt.sse'], ROOT);
    await app.click('app-prompt-panel button[aria-label="AI"]');
    const wanted = 'You are a careful writer. Turn the notes you receive into a clear, friendly summary of at most three paragraphs.';
    await app.waitFor(async () => (await writer())?.data['prompt'] === wanted, 20_000);
    await app.waitFor(
      async () => (await app.execute<string>(`return document.querySelector('app-prompt-panel #panel-prompt').value`)) === wanted,
    );
    expect(standIn.served).toHaveLength(1);
    expect(JSON.stringify(body(0).messages)).toContain('Writer');
  });
});
