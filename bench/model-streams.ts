// Prints what the front end's model streams cost per recorded line: the desktop stream's queue and parser
// (lines from a fake host) and the cloud stream's decoding and parser (a local server), with the heap after.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { CloudModelStream } from '../ui/app/models/cloud-model-stream';
import { DesktopModelStream } from '../ui/app/models/desktop-model-stream';
import type { ModelRequest, ModelStreamEvent } from '../ui/app/models/model.types';
import { createStreamParser } from '../ui/app/models/provider-adapters';
import { FakeHostBridge } from '../ui/app/shell/testing/fake-host-bridge';

const LINES = 100_000;
const BATCH = 500;

// The recording's text deltas, repeated: each line yields one text event and leaves nothing behind.
const recorded = readFileSync('fixtures/streams/openrouter-chat-reasoning.sse', 'utf8')
  .split('\n')
  .map((line) => line.trim())
  .filter((line) => {
    if (!line.startsWith('data: {')) return false;
    const delta = JSON.parse(line.slice(6)).choices?.[0]?.delta;
    return typeof delta?.content === 'string' && delta.content !== '' && !delta.reasoning_details;
  });
if (recorded.length === 0) throw new Error('The recording has no plain text deltas.');
const lines = Array.from({ length: LINES }, (_, i) => recorded[i % recorded.length]!);
const request: ModelRequest = { provider: 'openrouter', model: 'bench', messages: [{ role: 'user', content: 'Hi' }] };

// A collection before each heap reading, so the figure is what stays alive.
setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc') as () => void;
function heapMiB(): string {
  gc();
  return (process.memoryUsage().heapUsed / 1_048_576).toFixed(1);
}

async function drain(events: AsyncIterable<ModelStreamEvent>): Promise<number> {
  let texts = 0;
  for await (const event of events) if (event.type === 'text') texts++;
  return texts;
}

function report(label: string, started: number, texts: number): void {
  const perLine = ((performance.now() - started) * 1000) / LINES;
  if (texts !== LINES) throw new Error(`${label}: ${texts} text events for ${LINES} lines.`);
  console.log(`${label}: ${perLine.toFixed(2)} µs per line (target: under 10 µs), heap after ${heapMiB()} MiB`);
}

// The parser alone, for comparison.
{
  const parser = createStreamParser(request);
  const started = performance.now();
  let texts = 0;
  for (const line of lines) for (const event of parser.push(line)) if (event.type === 'text') texts++;
  report('parser alone', started, texts);
}

console.log(`heap before the streams ${heapMiB()} MiB`);

// The desktop stream: the fake host emits the lines in batches, as the host's reader threads do.
{
  const host = new FakeHostBridge();
  host.handle('cancel_llm_stream', null);
  host.handle('llm_proxy_stream', async (args) => {
    const requestId = args['requestId'];
    for (let i = 0; i < LINES; i += BATCH) {
      await new Promise((next) => setImmediate(next));
      for (let j = i; j < Math.min(i + BATCH, LINES); j++) host.emit('llm-stream-event', { requestId, kind: 'line', data: lines[j] });
    }
    host.emit('llm-stream-event', { requestId, kind: 'done' });
    return null;
  });
  const started = performance.now();
  const texts = await drain(new DesktopModelStream(host).stream(request));
  report('desktop stream (fake host)', started, texts);
}

// The cloud stream against a local inference route.
{
  const body = Buffer.from(lines.join('\n') + '\ndata: [DONE]\n');
  const server = createServer((_request, response) => {
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    let offset = 0;
    const send = (): void => {
      if (offset >= body.length) return void response.end();
      const more = response.write(body.subarray(offset, offset + 16_384));
      offset += 16_384;
      if (more) setImmediate(send);
      else response.once('drain', send);
    };
    send();
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const address = server.address();
  const origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  const account = { sessionToken: async () => 'bench-token', ownerHeader: () => ({}) };
  const started = performance.now();
  const texts = await drain(new CloudModelStream(account, origin).stream({ ...request, provider: 'zelkor-cloud' }));
  report('cloud stream (local server)', started, texts);
  await new Promise<void>((done) => server.close(() => done()));
}
