import { startWorkflowRun, type RunEngineOptions } from '../run-engine';
import type { RunEvent } from '../run-events';
import { GraphBuilder } from '../testing-graphs';

export interface StepRun {
  events: RunEvent[];
  /** The step's output (its "node-completed"), or undefined when it failed. */
  output: string | undefined;
  /** The step's failure, or undefined. */
  error: string | undefined;
  last: RunEvent;
}

/** Runs a manual trigger wired to one step `s` of the kind, with the input and engine options given. */
export async function runStep(
  kind: string,
  data: Record<string, unknown>,
  input: string,
  options: Partial<RunEngineOptions> & { outs?: string[]; wire?: string[] } = {},
): Promise<StepRun> {
  const { outs, wire = [], ...engine } = options;
  const builder = new GraphBuilder().node('t', 'manual-trigger').node('s', kind, { outs, data }).wire('t', 's');
  for (const port of wire) builder.node(`after-${port}`, 'parallel').wire(`s:${port}`, `after-${port}`);
  const events: RunEvent[] = [];
  const handle = startWorkflowRun({
    runId: 'run-1',
    workflowId: 'wf-1',
    emit: (e) => events.push(e),
    ...engine,
    graph: builder.build(),
    input,
  });
  await handle.done;
  const completed = events.find((e) => e.type === 'node-completed' && e.nodeId === 's');
  const failed = events.find((e) => e.type === 'node-failed' && e.nodeId === 's');
  return {
    events,
    output: completed?.['output'] as string | undefined,
    error: failed?.['error'] as string | undefined,
    last: events.at(-1)!,
  };
}
