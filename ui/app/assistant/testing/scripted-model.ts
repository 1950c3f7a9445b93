import type { ModelRequest, ModelStream, ModelStreamEvent, ModelToolCall } from '../../models';

/** One scripted answer: its events, a failure after them, or a hold until the caller aborts. */
export interface ScriptedRound {
  events: ModelStreamEvent[];
  fail?: Error;
  /** Waits after the events until the request's signal aborts. */
  hold?: boolean;
}

/** A round, or a round made from the request (to answer with ids that earlier tool results gave). */
export type ScriptStep = ScriptedRound | ((request: ModelRequest) => ScriptedRound);

/** A model that answers each request with the next scripted round and keeps every request and signal. */
export class ScriptedModel implements ModelStream {
  readonly requests: ModelRequest[] = [];
  readonly signals: (AbortSignal | undefined)[] = [];
  private readonly rounds: ScriptStep[];
  /** Answer once the script is used up. */
  fallback: ScriptedRound | null = null;

  constructor(rounds: ScriptStep[]) {
    this.rounds = [...rounds];
  }

  async *stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    this.requests.push(structuredClone(request));
    this.signals.push(signal);
    const step = this.rounds.shift() ?? this.fallback;
    const round = typeof step === 'function' ? step(request) : step;
    if (!round) throw new Error('The script has no answer left.');
    for (const event of round.events) yield event;
    if (round.fail) throw round.fail;
    if (round.hold) {
      await new Promise<void>((resolve, reject) => {
        if (signal?.aborted) reject(new Error('aborted'));
        signal?.addEventListener('abort', () => reject(new Error('aborted')), { once: true });
      });
    }
    yield { type: 'done' };
  }
}

let callCount = 0;
export function toolCall(name: string, args: unknown): ModelStreamEvent {
  callCount += 1;
  const call: ModelToolCall = { id: `call_${callCount}`, name, arguments: typeof args === 'string' ? args : JSON.stringify(args) };
  return { type: 'tool-call', call };
}

export const text = (t: string): ModelStreamEvent => ({ type: 'text', text: t });
