import { describe, expect, it } from 'vitest';
import { startWorkflowRun, type RunEngineOptions, type StepBody } from '../run-engine';
import type { RunEvent } from '../run-events';
import { runStep } from '../testing/run-step';
import { GraphBuilder } from '../testing-graphs';
import { loopBatches, loopConcurrency, waitTimeoutMs } from './flow.steps';

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/** A body step for loop tests: waits `delays[item]` ms, fails on the items in `failOn`, and logs starts. */
function probe(log: string[], options: { delays?: Record<string, number>; failOn?: string[] } = {}): StepBody {
  return async (_engine, _node, payload) => {
    log.push(`start ${payload}`);
    await sleep(options.delays?.[payload] ?? 0);
    if (options.failOn?.includes(payload)) {
      log.push(`fail ${payload}`);
      throw new Error(`bad item ${payload}`);
    }
    log.push(`end ${payload}`);
    let value: unknown = payload;
    try {
      value = JSON.parse(payload);
    } catch {
      // a string item arrives as its own text
    }
    return { output: JSON.stringify({ done: value }) };
  };
}

/** Trigger → for-each "loop" (body, done) → probe "b" on the body port, "after" on the done port. */
async function runLoop(data: Record<string, unknown>, input: string, body: StepBody, extra: Partial<RunEngineOptions> = {}) {
  const graph = new GraphBuilder()
    .node('t', 'manual-trigger')
    .node('loop', 'for-each', { outs: ['body', 'done'], data })
    .node('b', 'probe')
    .node('after', 'parallel')
    .wire('t', 'loop')
    .wire('loop:body', 'b')
    .wire('loop:done', 'after')
    .build();
  const events: RunEvent[] = [];
  const handle = startWorkflowRun({ runId: 'r', graph, input, emit: (e) => events.push(e), bodies: { probe: body }, ...extra });
  await handle.done;
  const loopOut = events.find((e) => e.type === 'node-completed' && e.nodeId === 'loop')?.['output'] as string | undefined;
  return { events, loopOut: loopOut === undefined ? undefined : JSON.parse(loopOut), last: events.at(-1)! };
}

describe('for-each helpers', () => {
  it.each([
    [7, 3, [[1, 2, 3], [4, 5, 6], [7]]],
    [3, 1, [1, 2, 3]],
    [3, 2.5, [1, 2, 3]],
    [3, 10_001, [1, 2, 3]],
    [3, '2', [1, 2, 3]],
    [
      4,
      2,
      [
        [1, 2],
        [3, 4],
      ],
    ],
  ])('%i items with batch size %s', (count, size, expected) => {
    const items = Array.from({ length: count }, (_, i) => i + 1);
    expect(loopBatches(items, size)).toEqual(expected);
  });

  it.each([
    [undefined, 1],
    [0, 1],
    [-3, 1],
    [3.7, 3],
    [8, 8],
    [40, 8],
    [Number.NaN, 1],
  ])('concurrency %s runs %i workers', (value, expected) => {
    expect(loopConcurrency(value)).toBe(expected);
  });

  it.each([
    [undefined, undefined],
    [0, undefined],
    [-1, undefined],
    [1.5, 5_400_000],
    [0.0001, 360],
  ])('a wait of %s hours has limit %s ms', (hours, ms) => {
    expect(waitTimeoutMs(hours)).toBe(ms);
  });
});

describe('ForEach step', () => {
  it('runs seven items in batches of three as three iterations and hands the result out of the done port only', async () => {
    const log: string[] = [];
    const run = await runLoop({ batchSize: 3 }, '[1,2,3,4,5,6,7]', probe(log));
    expect(run.events.filter((e) => e.type === 'loop-iteration').map((e) => e['item'])).toEqual(['[1,2,3]', '[4,5,6]', '[7]']);
    expect(run.loopOut.results).toEqual([{ done: [1, 2, 3] }, { done: [4, 5, 6] }, { done: [7] }]);
    expect(run.events.find((e) => e.type === 'loop-started')).toMatchObject({ total: 3 });
    const handoffs = run.events.filter((e) => e.type === 'handoff' && e['fromNodeId'] === 'loop').map((e) => e['toNodeId']);
    expect(handoffs).toEqual(['b', 'b', 'b', 'after']);
  });

  it('keeps item order under concurrency 4 with shuffled delays, with no more than four running at once', async () => {
    const log: string[] = [];
    const delays = { '1': 40, '2': 5, '3': 25, '4': 1, '5': 30, '6': 10, '7': 2, '8': 15 };
    const run = await runLoop({ concurrency: 4 }, '[1,2,3,4,5,6,7,8]', probe(log, { delays }));
    expect(run.loopOut.results.map((r: { done: number }) => r.done)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    let running = 0;
    let peak = 0;
    for (const line of log) {
      running += line.startsWith('start') ? 1 : -1;
      peak = Math.max(peak, running);
    }
    expect(peak).toBe(4);
    expect(log.filter((l) => l.startsWith('end')).map((l) => l.slice(4))).not.toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);
  });

  it('records a failed iteration with continueOnError and leaves its result null', async () => {
    const run = await runLoop({}, '["a","b","c"]', probe([], { failOn: ['b'] }));
    expect(run.last.type).toBe('run-completed');
    expect(run.events.find((e) => e.type === 'loop-completed')).toMatchObject({ total: 3, succeeded: 2, failed: 1 });
    expect(run.loopOut).toEqual({
      results: [{ done: 'a' }, null, { done: 'c' }],
      exceptions: [{ index: 1, item: 'b', error: 'bad item b' }],
    });
  });

  it('with continueOnError false starts no iteration after the failure and fails after the running ones settled', async () => {
    const log: string[] = [];
    const delays = { '1': 5, '2': 30, '3': 60 };
    const run = await runLoop({ concurrency: 3, continueOnError: false }, '[1,2,3,4,5]', probe(log, { delays, failOn: ['1'] }));
    expect(log).toEqual(['start 1', 'start 2', 'start 3', 'fail 1', 'end 2', 'end 3']);
    expect(run.last).toMatchObject({ type: 'run-failed', error: 'bad item 1' });
    const types = run.events.map((e) => `${e.type} ${e['nodeId'] ?? ''}`.trim());
    const loopFailed = types.indexOf('node-failed loop');
    // The running iterations' steps completed before the loop reported its failure.
    expect(types.filter((t, i) => t === 'node-completed b' && i < loopFailed)).toHaveLength(2);
    expect(types).not.toContain('loop-completed loop');
  });

  it('collects every terminal output of a branch as a list and a text output as text', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('loop', 'for-each', { outs: ['body'], data: { itemsPath: 'rows' } })
      .node('fan', 'parallel', { outs: ['a', 'b'] })
      .node('x1', 'parallel')
      .node('x2', 'parallel')
      .wire('t', 'loop')
      .wire('loop:body', 'fan')
      .wire('fan:a', 'x1')
      .wire('fan:b', 'x2')
      .build();
    const events: RunEvent[] = [];
    await startWorkflowRun({ runId: 'r', graph, input: '{"rows":["x",{"n":1}]}', emit: (e) => events.push(e) }).done;
    const out = events.find((e) => e.type === 'node-completed' && e.nodeId === 'loop')!['output'] as string;
    expect(JSON.parse(out).results).toEqual([
      ['x', 'x'],
      [{ n: 1 }, { n: 1 }],
    ]);
    // Without a done port the loop's result is the run's output, and the branches' outputs are not.
    expect(events.at(-1)).toMatchObject({ type: 'run-completed', output: out });
  });

  it('cuts a long item in its event', async () => {
    const long = 'x'.repeat(600);
    const run = await runStep('for-each', {}, JSON.stringify([long]), { outs: [] });
    const item = run.events.find((e) => e.type === 'loop-iteration')!['item'] as string;
    expect(item).toBe(`${'x'.repeat(500)}…`);
    expect(JSON.parse(run.output!).results).toEqual([long]);
  });

  it.each([
    ['no path', {}, '{"a":1}', 'ForEach "s" needs a JSON array to iterate. The incoming payload does not contain one.'],
    [
      'a path',
      { itemsPath: 'rows' },
      'plain text',
      'ForEach "s" needs a JSON array to iterate (items path "rows"). The incoming payload does not contain one.',
    ],
  ])('fails without an array (%s)', async (_label, data, input, error) => {
    const run = await runStep('for-each', data, input);
    expect(run.error).toBe(error);
  });
});

describe('Wait for Event and Ask User', () => {
  it('waits for the event of the rendered key and merges its payload', async () => {
    const calls: unknown[][] = [];
    const run = await runStep('wait-event', { correlationKey: 'order-{{id}}', timeoutHours: 2 }, '{"id":7}', {
      waitForEvent: async (...args) => {
        calls.push(args);
        return '{"paid":true}';
      },
    });
    expect(calls).toEqual([['s', 'order-7', 'Waiting for external event "order-7".', '{"id":7}', 7_200_000]]);
    expect(JSON.parse(run.output!)).toEqual({ id: 7, paid: true });
    expect(run.events.find((e) => e.type === 'wait-started')).toMatchObject({ correlationKey: 'order-7', payload: '{"id":7}' });
    expect(run.events.find((e) => e.type === 'wait-resolved')).toMatchObject({ correlationKey: 'order-7', eventPayload: '{"paid":true}' });
  });

  it('keys a wait by the node id without a key and fails on a host that cannot deliver events', async () => {
    const run = await runStep('wait-event', { message: '  ' }, 'p');
    expect(run.error).toBe(
      '"s" waits for an external event, but this host cannot deliver events. Deploy the workflow to the cloud or run it from the studio.',
    );
    expect(run.events.some((e) => e.type === 'wait-started')).toBe(false);
  });

  it('ends a wait with the stop when the run is stopped while it waits', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('w', 'wait-event')
      .node('next', 'parallel')
      .wire('t', 'w')
      .wire('w', 'next')
      .build();
    const events: RunEvent[] = [];
    let stop = () => {};
    const handle = startWorkflowRun({
      runId: 'r',
      graph,
      emit: (e) => events.push(e),
      waitForEvent: async () => {
        stop();
        return '';
      },
    });
    stop = () => handle.stop();
    await handle.done;
    expect(events.at(-1)!.type).toBe('run-stopped');
    expect(events.some((e) => e.type === 'wait-resolved' || e.nodeId === 'next')).toBe(false);
  });

  it.each([
    [
      'a rendered question and key',
      { question: ' Size for {{item}}? ', responseKey: 'size' },
      '{"item":"cap"}',
      'Size for cap?',
      { item: 'cap', size: 'L' },
    ],
    ['no question shows the payload', {}, '{"item":"cap"}', '{"item":"cap"}', { item: 'cap', userResponse: 'L' }],
  ])('asks the user: %s', async (_label, data, input, question, merged) => {
    const asked: unknown[][] = [];
    const run = await runStep('ask-user', data, input, {
      requestInput: async (...args) => {
        asked.push(args);
        return 'L';
      },
    });
    expect(asked).toHaveLength(1);
    expect(asked[0].slice(0, 3)).toEqual(['s', question, input]);
    expect(asked[0][3]).toMatch(/^ask:s\|/);
    expect(JSON.parse(run.output!)).toEqual(merged);
    expect(run.events.find((e) => e.type === 'ask-resolved')).toMatchObject({ requestId: asked[0][3], response: 'L' });
  });

  it('fails a question without a way to ask it with the missing-capability error', async () => {
    const run = await runStep('ask-user', { question: 'Why?' }, 'p');
    expect(run.error).toBe('Step "s" needs the "requestInput" capability to ask the user a question, which this host does not provide.');
  });
});
