import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeHostBridge } from '../shell/testing';
import { BrowserModelStream } from './browser-model-stream';
import { DesktopModelStream, STREAM_FAILED } from './desktop-model-stream';
import type { ModelProviderId, ModelRequest, ModelStreamEvent } from './model.types';
import { collect, fetchVia, hostLines, readRecording, relayLines, sendInPieces, startReplayServer, type ReplayServer } from './testing';

const ask = (provider: ModelProviderId, model = 'm-1'): ModelRequest => ({ provider, model, messages: [{ role: 'user', content: 'Hi' }] });

/** Every model-stream recording, the provider whose parser reads it, and event types it must give. */
const RECORDINGS: { file: string; provider: ModelProviderId; gives: ModelStreamEvent['type'][] }[] = [
  { file: 'anthropic-messages-text.sse', provider: 'anthropic', gives: ['text', 'usage'] },
  {
    file: 'anthropic-messages-thinking-tool.sse',
    provider: 'anthropic',
    gives: ['thinking', 'reasoning-replay', 'text', 'tool-call', 'usage'],
  },
  { file: 'openai-chat-text.sse', provider: 'openai', gives: ['text', 'usage'] },
  { file: 'openai-chat-tool-calls.sse', provider: 'openai', gives: ['tool-call', 'usage'] },
  { file: 'openrouter-chat-reasoning.sse', provider: 'openrouter', gives: ['thinking', 'reasoning-replay', 'text', 'usage'] },
  { file: 'gemini-openai-chat.sse', provider: 'gemini', gives: ['text', 'usage'] },
  { file: 'ollama-openai-chat.sse', provider: 'ollama', gives: ['text', 'usage'] },
  { file: 'bedrock/converse-tool.json', provider: 'bedrock', gives: ['text', 'tool-call', 'usage'] },
];

let replay: ReplayServer;
beforeAll(async () => {
  replay = await startReplayServer((request, response) => {
    const file = decodeURIComponent(new URL(request.url, 'http://x').searchParams.get('file') ?? '');
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    sendInPieces(response, readRecording(file));
  });
});
afterAll(() => replay.close());
afterEach(() => vi.restoreAllMocks());

describe('DesktopModelStream', () => {
  it.each(RECORDINGS)('$file gives the same events from host lines as from the provider directly', async ({ file, provider, gives }) => {
    const host = new FakeHostBridge();
    relayLines(host, hostLines(readRecording(file)));
    const fromHost = await collect(new DesktopModelStream(host).stream(ask(provider)));

    // The direct stream asks the replay server which file to send; the query survives the rewrite.
    const direct = new BrowserModelStream(
      () => 'sk-test-key-0000',
      (input, init) => {
        const url = new URL(String(input));
        url.search = `?file=${encodeURIComponent(file)}`;
        return fetchVia(replay.origin)(url.href, init);
      },
    );
    const fromBrowser = await collect(direct.stream({ ...ask(provider), ollamaBaseUrl: 'http://127.0.0.1:11434' }));

    expect(fromHost).toEqual(fromBrowser);
    expect(new Set(fromHost.map((event) => event.type))).toEqual(new Set(gives));
    expect(host.callsOf('llm_proxy_stream')[0]).toMatchObject({ provider });
  });

  it('gives two streams started in the same millisecond different ids', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_800_000_000_000);
    const host = new FakeHostBridge();
    relayLines(host, []);
    const stream = new DesktopModelStream(host);
    await Promise.all([collect(stream.stream(ask('openai'))), collect(stream.stream(ask('openai')))]);
    const ids = host.callsOf('llm_proxy_stream').map((args) => String(args['requestId']));
    const time = (1_800_000_000_000).toString(36);
    expect(ids[0]).toMatch(new RegExp(`^req-${time}-\\d+$`));
    expect(ids[1]).toMatch(new RegExp(`^req-${time}-\\d+$`));
    expect(ids[0]).not.toBe(ids[1]);
  });

  it.each([
    { label: 'an error event without data', event: { kind: 'error' }, message: STREAM_FAILED },
    {
      label: 'an error event with the host text',
      event: { kind: 'error', data: 'openai request failed (401): bad key' },
      message: 'openai request failed (401): bad key',
    },
  ])('ends on $label with that message', async ({ event, message }) => {
    const host = new FakeHostBridge();
    host.handle('llm_proxy_stream', async (args) => {
      await Promise.resolve();
      host.emit('llm-stream-event', { requestId: args['requestId'], ...event });
      return null;
    });
    await expect(collect(new DesktopModelStream(host).stream(ask('openai')))).rejects.toThrow(message);
  });

  it('gives every event of the lines before an error in one burst, then the error', async () => {
    const lines = hostLines(readRecording('openai-chat-text.sse'));
    const whole = new FakeHostBridge();
    relayLines(whole, lines);
    const expected = (await collect(new DesktopModelStream(whole).stream(ask('openai')))).filter((event) => event.type === 'text');
    const host = new FakeHostBridge();
    host.handle('llm_proxy_stream', async (args) => {
      await Promise.resolve();
      // The stream's text lines and then the failure, all in the same turn, as the host delivers a burst.
      for (const data of lines.filter((line) => line.includes('"content":"')))
        host.emit('llm-stream-event', { requestId: args['requestId'], kind: 'line', data });
      host.emit('llm-stream-event', { requestId: args['requestId'], kind: 'error', data: 'connection reset' });
      return null;
    });
    const seen: ModelStreamEvent[] = [];
    const reading = (async () => {
      for await (const event of new DesktopModelStream(host).stream(ask('openai'))) seen.push(event);
    })();
    await expect(reading).rejects.toThrow('connection reset');
    expect(expected.length).toBeGreaterThan(1);
    expect(seen).toEqual(expected);
  });

  it('stops within a burst once the signal aborts and gives nothing after it', async () => {
    const lines = hostLines(readRecording('openai-chat-text.sse')).filter((line) => line.includes('"content":"'));
    const host = new FakeHostBridge();
    host.handle('llm_proxy_stream', async (args) => {
      await Promise.resolve();
      for (const data of lines) host.emit('llm-stream-event', { requestId: args['requestId'], kind: 'line', data });
      return new Promise(() => undefined);
    });
    host.handle('cancel_llm_stream', null);
    const controller = new AbortController();
    const seen: ModelStreamEvent[] = [];
    const reading = (async () => {
      for await (const event of new DesktopModelStream(host).stream(ask('openai'), controller.signal)) {
        seen.push(event);
        controller.abort();
      }
    })();
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(lines.length).toBeGreaterThan(1);
    expect(seen).toHaveLength(1);
    expect(host.callsOf('cancel_llm_stream')).toHaveLength(1);
    expect(host.listenerCount('llm-stream-event')).toBe(0);
  });

  it('reads on past an empty line within a burst', async () => {
    const lines = hostLines(readRecording('openai-chat-text.sse'));
    const own = new FakeHostBridge();
    relayLines(own, lines);
    const host = new FakeHostBridge();
    relayLines(host, [lines[0]!, '', ...lines.slice(1)]);
    expect(await collect(new DesktopModelStream(host).stream(ask('openai')))).toEqual(
      await collect(new DesktopModelStream(own).stream(ask('openai'))),
    );
  });

  it('throws the text of a rejected llm_proxy_stream', async () => {
    const host = new FakeHostBridge();
    host.fail('llm_proxy_stream', 'No API key configured for openai. Add one in Settings.');
    await expect(collect(new DesktopModelStream(host).stream(ask('openai')))).rejects.toThrow(
      'No API key configured for openai. Add one in Settings.',
    );
  });

  it("ignores another stream's events and lines without data", async () => {
    const host = new FakeHostBridge();
    const lines = hostLines(readRecording('openai-chat-text.sse'));
    host.handle('llm_proxy_stream', async (args) => {
      await Promise.resolve();
      const requestId = args['requestId'];
      host.emit('llm-stream-event', { requestId: 'req-other-1', kind: 'line', data: lines[0] });
      host.emit('llm-stream-event', { requestId: 'req-other-1', kind: 'error', data: 'not mine' });
      host.emit('llm-stream-event', { requestId, kind: 'line' });
      for (const data of lines) host.emit('llm-stream-event', { requestId, kind: 'line', data });
      host.emit('llm-stream-event', { requestId: 'req-other-1', kind: 'done' });
      host.emit('llm-stream-event', { requestId, kind: 'done' });
      return null;
    });
    const own = new FakeHostBridge();
    relayLines(own, lines);
    expect(await collect(new DesktopModelStream(host).stream(ask('openai')))).toEqual(
      await collect(new DesktopModelStream(own).stream(ask('openai'))),
    );
  });

  it.each([
    {
      label: 'a stream the host ended',
      script: (host: FakeHostBridge) => relayLines(host, hostLines(readRecording('openai-chat-text.sse'))),
      consume: (events: AsyncIterable<ModelStreamEvent>) => collect(events),
    },
    {
      label: 'a consumer that stops at the first text',
      // The host keeps streaming until it is told to stop.
      script: (host: FakeHostBridge) =>
        host.handle('llm_proxy_stream', async (args) => {
          await Promise.resolve();
          for (const data of hostLines(readRecording('openai-chat-text.sse')))
            host.emit('llm-stream-event', { requestId: args['requestId'], kind: 'line', data });
          return new Promise(() => undefined);
        }),
      consume: async (events: AsyncIterable<ModelStreamEvent>) => {
        for await (const event of events) if (event.type === 'text') break;
      },
    },
    {
      label: 'a failed stream',
      script: (host: FakeHostBridge) => host.fail('llm_proxy_stream', 'Unknown provider.'),
      consume: (events: AsyncIterable<ModelStreamEvent>) => collect(events).catch(() => undefined),
    },
  ])('tells the host to stop after $label and unsubscribes', async ({ script, consume }) => {
    const host = new FakeHostBridge();
    script(host);
    host.handle('cancel_llm_stream', null);
    await consume(new DesktopModelStream(host).stream(ask('openai')));
    const id = host.callsOf('llm_proxy_stream')[0]!['requestId'];
    expect(host.callsOf('cancel_llm_stream')).toEqual([{ requestId: id }]);
    expect(host.listenerCount('llm-stream-event')).toBe(0);
  });

  it('sends nothing for a signal aborted before the start', async () => {
    const host = new FakeHostBridge();
    const controller = new AbortController();
    controller.abort();
    await expect(collect(new DesktopModelStream(host).stream(ask('openai'), controller.signal))).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(host.calls).toEqual([]);
    expect(host.listenerCount('llm-stream-event')).toBe(0);
  });

  it('stops on an aborted signal and still cancels the host stream', async () => {
    const host = new FakeHostBridge();
    host.handle('llm_proxy_stream', () => new Promise(() => undefined));
    host.handle('cancel_llm_stream', null);
    const controller = new AbortController();
    const pending = collect(new DesktopModelStream(host).stream(ask('openai'), controller.signal));
    await vi.waitFor(() => expect(host.callsOf('llm_proxy_stream')).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.callsOf('cancel_llm_stream')).toHaveLength(1);
  });
});
