import type { ModelRequest, ModelStream, ModelStreamEvent, ModelUsage } from '../../models/logic';

/** One scripted call: events in order, then optionally a failure, or a stream that never says anything more. */
export interface ModelScript {
  events?: ModelStreamEvent[];
  fail?: Error;
  /** After the events, wait until the caller aborts (a provider gone silent). */
  hang?: boolean;
}

/** A model stream that plays one script per call and records every request and whether its signal aborted. */
export class ScriptedModelStream implements ModelStream {
  readonly requests: ModelRequest[] = [];
  readonly aborted: boolean[] = [];
  private next = 0;

  constructor(private readonly scripts: readonly ModelScript[]) {}

  async *stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    const index = this.requests.length;
    this.requests.push(structuredClone(request));
    this.aborted.push(false);
    signal?.addEventListener('abort', () => (this.aborted[index] = true));
    const script = this.scripts[this.next++];
    if (!script) throw new Error(`No script for model call ${index + 1}.`);
    for (const event of script.events ?? []) {
      await Promise.resolve();
      yield event;
    }
    if (script.fail) throw script.fail;
    if (script.hang) {
      await new Promise<void>((done) => {
        if (signal?.aborted) done();
        signal?.addEventListener('abort', () => done());
      });
      return;
    }
    yield { type: 'done' };
  }
}

export const say = (text: string): ModelStreamEvent => ({ type: 'text', text });
export const think = (text: string): ModelStreamEvent => ({ type: 'thinking', text });
export const usage = (value: ModelUsage): ModelStreamEvent => ({ type: 'usage', usage: value });
export const toolCall = (id: string, name: string, args: unknown = {}): ModelStreamEvent => ({
  type: 'tool-call',
  call: { id, name, arguments: JSON.stringify(args) },
});
