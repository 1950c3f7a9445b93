import { readFileSync } from 'node:fs';
import { createServer, type Server, type ServerResponse } from 'node:http';
import { resolve } from 'node:path';

/** A recorded assistant answer from fixtures/streams/assistant, as text. */
export function readAssistantRecording(file: string, root = process.cwd()): string {
  return readFileSync(resolve(root, 'fixtures/streams/assistant', file), 'utf8');
}

/**
 * The node ids a model would read from its request: the node lines of the system prompt ("id=<id> kind=<kind>
 * name=\"<name>\"") and the results of earlier tool calls ({"nodeId": ..., "name": ...}), by node name.
 */
export function nodeIdsIn(requestBody: string): Map<string, string> {
  const ids = new Map<string, string>();
  let texts: string[] = [];
  try {
    const body = JSON.parse(requestBody) as { messages?: { content?: unknown }[]; system?: unknown };
    texts = [body.system, ...(body.messages ?? []).map((m) => m.content)].filter((t): t is string => typeof t === 'string');
  } catch {
    texts = [requestBody];
  }
  for (const text of texts) {
    for (const m of text.matchAll(/id=(\S+) kind=\S+ name="([^"]*)"/g)) ids.set(m[2]!, m[1]!);
    for (const m of text.matchAll(/"nodeId":"([^"]+)","name":"([^"]*)"/g)) ids.set(m[2]!, m[1]!);
  }
  return ids;
}

/** The recording with each "{{id:<name>}}" replaced by that node's id as the request shows it. */
export function answerFor(recording: string, requestBody: string): string {
  const ids = nodeIdsIn(requestBody);
  return recording.replace(/\{\{id:([^}]+)\}\}/g, (whole, name: string) => ids.get(name) ?? whole);
}

/** The system prompt of a request body: the Messages form's `system`, else the first system message. */
export function systemPromptOf(requestBody: string): string {
  try {
    const body = JSON.parse(requestBody) as { system?: unknown; messages?: { role?: string; content?: unknown }[] };
    if (typeof body.system === 'string') return body.system;
    const content = body.messages?.find((m) => m.role === 'system')?.content;
    return typeof content === 'string' ? content : '';
  } catch {
    return '';
  }
}

/** A recorded answer, or one made from the request it answers (a model reading ids out of earlier tool results). */
export type StandInAnswer = string | ((requestBody: string) => string);

/** One streamed chat completion in the local daemon's OpenAI-compatible form: `delta`s, then the finish and usage. */
function completionStream(deltas: object[], finish: 'stop' | 'tool_calls'): string {
  const event = (choices: object[], extra: object = {}) =>
    `data: ${JSON.stringify({ id: 'chatcmpl-made', object: 'chat.completion.chunk', created: 1741600000, model: 'qwen2.5:7b', choices, ...extra })}\n\n`;
  return (
    deltas.map((delta) => event([{ index: 0, delta, finish_reason: null }])).join('') +
    event([{ index: 0, delta: {}, finish_reason: finish }]) +
    event([], { usage: { prompt_tokens: 1200, completion_tokens: 20, total_tokens: 1220 } }) +
    'data: [DONE]\n\n'
  );
}

/** A model round that calls one tool with these arguments. */
export function toolCallAnswer(name: string, args: Record<string, unknown>): string {
  const call = { index: 0, id: `call_${name}`, type: 'function', function: { name, arguments: JSON.stringify(args) } };
  return completionStream([{ role: 'assistant', content: null, tool_calls: [call] }], 'tool_calls');
}

/** A model round that answers with this text. */
export function textAnswer(text: string): string {
  return completionStream([{ role: 'assistant', content: text }], 'stop');
}

/** The results of the tool calls a request hands back to the model, in order. */
export function toolResultsIn(requestBody: string): { ok: boolean; data?: unknown; message?: string; revertable?: boolean }[] {
  const body = JSON.parse(requestBody) as { messages?: { role: string; content: string }[] };
  return (body.messages ?? []).filter((m) => m.role === 'tool').map((m) => JSON.parse(m.content) as { ok: boolean });
}

/** The SSE body as the host relays it: one trimmed, non-blank line each. */
export function relayedLines(body: string): string[] {
  return body
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

export interface ServedRequest {
  url: string;
  body: string;
  /** The client went away before the answer was complete. */
  closedEarly: boolean;
}

/**
 * A loopback stand-in for the local model daemon's chat-completions path: answers each request with the next
 * recording of its script (node ids filled in from the request), keeps every request, and can hold an answer
 * until `release()` — the first line goes out at once, the rest waits.
 */
export class AssistantModelStandIn {
  readonly served: ServedRequest[] = [];
  private script: StandInAnswer[] = [];
  /** Scripts of their own for requests whose system prompt starts with a given text (a run's agent beside the assistant). */
  private readonly lanes = new Map<string, StandInAnswer[]>();
  private server: Server | null = null;
  /** How many more answers go out whole before one is held (null: none is held). */
  private holdIn: number | null = null;
  private heldEvents = 1;
  private held: (() => void) | null = null;
  private heldWaiters: (() => void)[] = [];
  origin = '';
  /** Answers a page of another origin too (the browser page calls the daemon directly). */
  cors = false;

  async start(): Promise<void> {
    this.server = createServer((request, response) => {
      if (this.cors) {
        response.setHeader('access-control-allow-origin', '*');
        response.setHeader('access-control-allow-headers', '*');
        response.setHeader('access-control-allow-methods', 'GET, POST, OPTIONS');
        if (request.method === 'OPTIONS') {
          response.writeHead(204).end();
          return;
        }
      }
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => this.answer(request.url ?? '', body, response));
    });
    await new Promise<void>((done) => this.server!.listen(0, '127.0.0.1', () => done()));
    const address = this.server.address();
    this.origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  }

  /** The recordings to answer with, in order. */
  play(files: string[], root?: string): void {
    this.playBodies(files.map((f) => readAssistantRecording(f, root)));
  }

  /** Answers made up by the caller (a benchmark's generated streams), in order. */
  playBodies(bodies: StandInAnswer[]): void {
    this.script = [...bodies];
  }

  /** Answers, in order, for the requests whose system prompt starts with `systemStart`; the rest keep the main script. */
  playFor(systemStart: string, bodies: StandInAnswer[]): void {
    this.lanes.set(systemStart, [...bodies]);
  }

  /** The answer after `ahead` more whole ones sends its first `events` events, then waits for `release()`. */
  holdAnswer(ahead = 0, events = 1): void {
    this.holdIn = ahead;
    this.heldEvents = events;
  }

  /** Resolves once an answer is being held (bounded by the caller's test timeout). */
  whenHeld(): Promise<void> {
    if (this.held) return Promise.resolve();
    return new Promise((resolve) => this.heldWaiters.push(resolve));
  }

  release(): void {
    const go = this.held;
    this.held = null;
    go?.();
  }

  /** Forgets the requests seen and any pending hold. */
  reset(): void {
    this.served.length = 0;
    this.holdIn = null;
    this.heldEvents = 1;
    this.release();
  }

  async stop(): Promise<void> {
    this.release();
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()));
    this.server = null;
  }

  private answer(url: string, body: string, response: ServerResponse): void {
    const entry: ServedRequest = { url, body, closedEarly: false };
    this.served.push(entry);
    response.on('close', () => {
      if (!response.writableFinished) entry.closedEarly = true;
    });
    const system = systemPromptOf(body);
    const lane = [...this.lanes].find(([start]) => system.startsWith(start))?.[1] ?? this.script;
    const next = lane.shift();
    const recording = typeof next === 'function' ? next(body) : next;
    if (recording === undefined) {
      response.writeHead(500, { 'content-type': 'application/json' }).end('{"error":"no recorded answer left"}');
      return;
    }
    const text = answerFor(recording, body);
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    if (this.holdIn !== 0) {
      if (this.holdIn !== null) this.holdIn -= 1;
      response.end(text);
      return;
    }
    this.holdIn = null;
    let cut = 0;
    for (let i = 0; i < this.heldEvents; i++) cut = text.indexOf('\n\n', cut) + 2;
    response.write(text.slice(0, cut));
    this.held = () => response.end(text.slice(cut));
    for (const waiter of this.heldWaiters.splice(0)) waiter();
  }
}
