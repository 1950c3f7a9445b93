// The stream the monitor benchmark sends: "node-token" events with other messages spread through them.

export const TOKENS = 50_000;
export const OTHERS = 2_000;

/** One half of the stream, and how many of its messages are run events that reach `apply`. */
export function streamHalf(offset: number): { messages: unknown[]; applied: number } {
  const messages: unknown[] = [];
  let applied = 0;
  const runId = 'run-bench';
  const every = TOKENS / OTHERS;
  for (let i = 0; i < TOKENS / 2; i += 1) {
    messages.push({ type: 'node-token', runId, nodeId: `agent-${i % 8}`, token: `tok ${offset + i} ` });
    applied += 1;
    if (i % every !== 0) continue;
    // Other run events, the worker's own "monitor-synced", text that is not JSON and unknown types.
    const n = i / every;
    switch (n % 4) {
      case 0:
        messages.push({ type: 'node-started', runId, nodeId: `agent-${n % 8}` });
        applied += 1;
        break;
      case 1:
        messages.push({ type: 'node-completed', runId, nodeId: `agent-${n % 8}`, output: 'done' });
        applied += 1;
        break;
      case 2:
        messages.push({ type: 'monitor-synced', runId });
        break;
      default:
        messages.push(n % 8 === 3 ? `not json ${n}` : { type: 'not-a-run-event', runId });
    }
  }
  return { messages, applied };
}

/** A message as the worker puts it on the wire. */
export const wireText = (message: unknown): string => (typeof message === 'string' ? message : JSON.stringify(message));

/** What the page reports back. */
export interface MonitorFigures {
  applied: number;
  elapsedMs: number;
  handlerMs: number;
  heapBeforeBytes: number;
  heapMidBytes: number;
  heapAfterBytes: number;
}
