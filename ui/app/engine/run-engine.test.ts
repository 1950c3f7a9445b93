import { afterEach, describe, expect, it, vi } from 'vitest';
import { DataTransportError, HttpStatusError } from '../connections/logic';
import type { WorkflowNode } from '../workflow/logic';
import { applyResultKey, startWorkflowRun, type RunEngineOptions, type StepBody } from './run-engine';
import type { RunEvent } from './run-events';
import { MemoryStateStore } from './testing/memory-state';
import { GraphBuilder } from './testing-graphs';

function summarize(events: RunEvent[]): string[] {
  return events.filter((e) => !['handoff', 'node-started'].includes(e.type)).map((e) => (e.nodeId ? `${e.type}:${e.nodeId}` : e.type));
}

async function run(options: Partial<RunEngineOptions> & { graph: RunEngineOptions['graph'] }): Promise<RunEvent[]> {
  const events: RunEvent[] = [];
  const handle = startWorkflowRun({ runId: 'run-1', emit: (e) => events.push(e), ...options });
  await handle.done;
  return events;
}

const delay = (ms: number) => new Promise((r) => setTimeout(r, ms));
const upper: StepBody = async (_e, _n, payload) => ({ output: payload.toUpperCase() });
const failing =
  (message: string, after = 0): StepBody =>
  async () => {
    await delay(after);
    throw new Error(message);
  };

afterEach(() => vi.useRealTimers());

describe('graph to events', () => {
  it('a graph without a trigger fails at once, with no sync summary', async () => {
    const events = await run({ graph: new GraphBuilder().node('a', 'parallel').build(), input: 'x' });
    expect(events.map((e) => e.type)).toEqual(['run-started', 'run-failed']);
    expect(events[1]!['error']).toBe('No trigger node found. Add a Manual trigger to start the workflow.');
    expect(events[0]).toMatchObject({ input: 'x', source: 'manual', runId: 'run-1' });
  });

  it('starts at the named node; a named node that is missing counts as no start node', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('mid', 'upper').wire('t', 'mid').build();
    const fromMid = await run({ graph, input: 'x', bodies: { upper }, startNodeId: 'mid' });
    expect(summarize(fromMid)).toEqual(['run-started', 'node-completed:mid', 'run-completed']);
    const gone = await run({ graph, input: 'x', bodies: { upper }, startNodeId: 'deleted-node' });
    expect(gone.map((e) => e.type)).toEqual(['run-started', 'run-failed']);
    expect(gone[1]!['error']).toBe('No trigger node found. Add a Manual trigger to start the workflow.');
  });

  it('a lone manual trigger completes with the input; an empty input gives an empty output', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').build();
    expect((await run({ graph, input: 'hello' })).at(-1)).toMatchObject({ type: 'run-completed', output: 'hello' });
    expect((await run({ graph, input: '' })).at(-1)).toMatchObject({ type: 'run-completed', output: '' });
  });

  it('fans out and joins at an aggregator once, sections in port order', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger', { outs: ['a', 'b', 'c'] })
      .node('slow', 'transform')
      .node('fast', 'transform')
      .node('mid', 'transform')
      .node('join', 'aggregator', { ins: ['first', 'second', 'third'] })
      .wire('t:a', 'slow')
      .wire('t:b', 'fast')
      .wire('t:c', 'mid')
      .wire('slow', 'join:first')
      .wire('fast', 'join:second')
      .wire('mid', 'join:third')
      .build();
    const bodies = {
      transform: (async (_e, node, payload) => {
        await delay(node.id === 'slow' ? 30 : node.id === 'mid' ? 15 : 0);
        return { output: `${node.id}(${payload})` };
      }) as StepBody,
    };
    const events = await run({ graph, input: 'x', bodies });
    expect(events.filter((e) => e.type === 'node-completed' && e.nodeId === 'join')).toHaveLength(1);
    expect(events.at(-1)).toMatchObject({
      type: 'run-completed',
      output: '## first\n\nslow(x)\n\n## second\n\nfast(x)\n\n## third\n\nmid(x)',
    });
    expect(events.some((e) => e.type === 'sync-summary')).toBe(true);
  });

  it('a fan-out of 10,000 branches joins once, with every branch in port order', async () => {
    const outs = Array.from({ length: 10_000 }, (_, i) => `o${i}`);
    const builder = new GraphBuilder().node('t', 'manual-trigger', { outs }).node('join', 'aggregator', { ins: outs });
    for (let i = 0; i < outs.length; i++) builder.node(`b${i}`, 'upper').wire(`t:o${i}`, `b${i}`).wire(`b${i}`, `join:o${i}`);
    const events = await run({ graph: builder.build(), input: 'x', bodies: { upper }, maxExecutions: 100_000 });
    expect(events.filter((e) => e.type === 'node-completed' && e.nodeId === 'join')).toHaveLength(1);
    const output = events.at(-1)!['output'] as string;
    expect(output).toBe(outs.map((o) => `## ${o}\n\nX`).join('\n\n'));
  });

  it('a second delivery to an input that already arrived replaces it and does not complete the join', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger', { outs: ['a', 'b', 'c'] })
      .node('one', 'transform')
      .node('two', 'transform')
      .node('late', 'transform')
      .node('join', 'aggregator', { ins: ['first', 'second'] })
      .wire('t:a', 'one')
      .wire('t:b', 'two')
      .wire('t:c', 'late')
      .wire('one', 'join:first')
      .wire('two', 'join:first')
      .wire('late', 'join:second')
      .build();
    const bodies = {
      transform: (async (_e, node, payload) => {
        await delay(node.id === 'late' ? 30 : node.id === 'two' ? 10 : 0);
        return { output: `${node.id}(${payload})` };
      }) as StepBody,
    };
    const events = await run({ graph, input: 'x', bodies });
    expect(events.filter((e) => e.type === 'node-completed' && e.nodeId === 'join')).toHaveLength(1);
    expect(events.at(-1)).toMatchObject({ type: 'run-completed', output: '## first\n\ntwo(x)\n\n## second\n\nlate(x)' });
  });

  it('two branches that end without hand-offs join in completion order', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger', { outs: ['a', 'b'] })
      .node('late', 'upper')
      .node('early', 'upper')
      .wire('t:a', 'late')
      .wire('t:b', 'early')
      .build();
    const bodies = {
      upper: (async (_e, node, payload) => {
        await delay(node.id === 'late' ? 20 : 0);
        return { output: `${node.id}:${payload}` };
      }) as StepBody,
    };
    expect((await run({ graph, input: 'x', bodies })).at(-1)).toMatchObject({ output: 'early:x\n\n---\n\nlate:x' });
  });

  it('a loop back-edge stops at the 101st execution with the budget message', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('loop', 'parallel').wire('t', 'loop').wire('loop', 'loop').build();
    const events = await run({ graph });
    expect(events.filter((e) => e.type === 'node-started')).toHaveLength(100);
    expect(events.at(-1)).toMatchObject({
      type: 'run-failed',
      error:
        'Run exceeded the execution budget (100 node executions). Check the workflow for an unbounded loop, or raise the budget for batch runs.',
    });
  });

  const budgetCases: [string, number | undefined, number][] = [
    ['absent', undefined, 100],
    ['not a number', NaN, 100],
    ['infinite', Infinity, 100],
    ['zero', 0, 1],
    ['three', 3, 3],
  ];
  it.each(budgetCases)('a budget that is %s (%s) allows %s executions', async (_, maxExecutions, allowed) => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('loop', 'count').wire('t', 'loop').wire('loop', 'loop').build();
    let calls = 0;
    // Bounds the test itself should the budget ever fail to hold.
    const counting: StepBody = async (_e, _n, payload) => {
      if (++calls > 500) throw new Error('runaway loop');
      return { output: payload };
    };
    const events = await run({ graph, maxExecutions, bodies: { count: counting } });
    expect(events.filter((e) => e.type === 'node-started')).toHaveLength(allowed);
    expect(String(events.at(-1)!['error'])).toBe(
      `Run exceeded the execution budget (${allowed} node executions). Check the workflow for an unbounded loop, or raise the budget for batch runs.`,
    );
  });

  it('routes a data-step failure through its wired error port, else fails the run', async () => {
    const build = (wired: boolean) => {
      const g = new GraphBuilder()
        .node('t', 'manual-trigger')
        .node('call', 'http-request', { outs: ['ok', 'err'], data: { errorPortId: 'call.err' } })
        .node('after', 'parallel')
        .wire('t', 'call')
        .wire('call:ok', 'after');
      if (wired) g.node('handler', 'parallel').wire('call:err', 'handler');
      return g.build();
    };
    const bodies = { 'http-request': failing('HTTP Request "call" got HTTP 500.') };
    const routed = await run({ graph: build(true), input: '{"q":1}', bodies });
    expect(summarize(routed)).toEqual([
      'run-started',
      'node-completed:t',
      'node-failed:call',
      'node-error-routed:call',
      'node-completed:handler',
      'sync-summary',
      'run-completed',
    ]);
    expect(JSON.parse(String(routed.at(-1)!['output']))).toEqual({
      error: 'HTTP Request "call" got HTTP 500.',
      node: 'call',
      input: '{"q":1}',
    });
    const failed = await run({ graph: build(false), bodies });
    expect(summarize(failed)).toEqual([
      'run-started',
      'node-completed:t',
      'node-failed:call',
      'node-failed:t',
      'sync-summary',
      'run-failed',
    ]);
  });

  it('runs the error handler after a failure, with 25 more executions even when the budget was spent', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('loop', 'parallel')
      .node('eh', 'error-handler')
      .node('cleanup', 'parallel')
      .wire('t', 'loop')
      .wire('loop', 'loop')
      .wire('eh', 'cleanup')
      .build();
    const events = await run({ graph });
    const handled = events.filter((e) => e.type === 'node-completed' && (e.nodeId === 'eh' || e.nodeId === 'cleanup'));
    expect(handled.map((e) => e.nodeId)).toEqual(['eh', 'cleanup']);
    expect(JSON.parse(String(handled[0]!['output']))).toMatchObject({ error: expect.stringContaining('execution budget') });
    expect(events.at(-1)!.type).toBe('run-failed');
  });

  it('reports every event of a branch that outlives a failed sibling before the run ends', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger', { outs: ['a', 'b'] })
      .node('boom', 'sql-query')
      .node('slow', 'transform')
      .node('tail', 'transform')
      .wire('t:a', 'boom')
      .wire('t:b', 'slow')
      .wire('slow', 'tail')
      .build();
    const bodies = {
      'sql-query': failing('SQL Query "boom" failed.'),
      transform: (async (_e, _n, payload) => {
        await delay(20);
        return { output: payload };
      }) as StepBody,
    };
    const events = await run({ graph, bodies });
    const end = events.findIndex((e) => e.type === 'run-failed');
    expect(end).toBe(events.length - 1);
    for (const id of ['slow', 'tail']) {
      expect(events.findIndex((e) => e.type === 'node-completed' && e.nodeId === id)).toBeLessThan(end);
    }
    expect(events[end]!['error']).toBe('SQL Query "boom" failed.');
  });

  it('a kind without a step body fails its step with a sentence naming it', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('ask', 'future-step').wire('t', 'ask').build();
    const events = await run({ graph });
    expect(events.at(-1)).toMatchObject({
      type: 'run-failed',
      error: 'Step "ask" cannot run: the future-step step is not available in this build yet.',
    });
  });

  it('a consumer that throws does not stop the run', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('u', 'upper').wire('t', 'u').build();
    const seen: string[] = [];
    const handle = startWorkflowRun({
      runId: 'r',
      graph,
      input: 'a',
      bodies: { upper },
      emit: (e) => {
        seen.push(e.type);
        throw new Error('broken consumer');
      },
    });
    await handle.done;
    expect(seen.at(-1)).toBe('run-completed');
  });
});

describe('time limit and gate', () => {
  it('a 1-minute limit does not run out while paused at a breakpoint', async () => {
    vi.useFakeTimers();
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('b', 'upper').wire('t', 'b').build();
    const events: RunEvent[] = [];
    const handle = startWorkflowRun({
      runId: 'r',
      graph,
      input: 'x',
      runTimeoutMs: 60_000,
      bodies: { upper },
      emit: (e) => events.push(e),
    });
    handle.gate.breakpoints.add('b');
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(events.map((e) => e.type)).toContain('run-paused');
    expect(events.some((e) => e.type === 'run-failed')).toBe(false);
    handle.resume();
    await vi.advanceTimersByTimeAsync(10);
    await handle.done;
    expect(events.at(-1)).toMatchObject({ type: 'run-completed', output: 'X' });
  });

  it('breakpoints copied into the gate right after the start hold the start node too', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('b', 'upper').wire('t', 'b').build();
    const events: RunEvent[] = [];
    const handle = startWorkflowRun({ runId: 'r', graph, input: 'x', bodies: { upper }, emit: (e) => events.push(e) });
    handle.gate.breakpoints.add('t');
    await delay(10);
    expect(events.map((e) => e.type)).toEqual(['run-started', 'run-paused']);
    expect(events[1]).toMatchObject({ nodeId: 't' });
    handle.resume();
    await handle.done;
    expect(events.at(-1)).toMatchObject({ type: 'run-completed', output: 'X' });
  });

  it('a run that outlives its limit fails with the timeout sentence, not as stopped', async () => {
    vi.useFakeTimers();
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('w', 'wait').wire('t', 'w').build();
    const events: RunEvent[] = [];
    const bodies = {
      wait: (async (engine) => {
        await engine.gate.sleep(120_000);
        return { output: '' };
      }) as StepBody,
    };
    const handle = startWorkflowRun({ runId: 'r', graph, runTimeoutMs: 60_000, bodies, emit: (e) => events.push(e) });
    await vi.advanceTimersByTimeAsync(60_001);
    await handle.done;
    expect(events.at(-1)).toMatchObject({ type: 'run-failed', error: 'Workflow timed out after 1 minute.' });
    expect(events.some((e) => e.type === 'run-stopped')).toBe(false);
  });

  it('after the time limit the error handler still runs, under a fresh gate', async () => {
    vi.useFakeTimers();
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('w', 'wait').node('eh', 'error-handler').wire('t', 'w').build();
    const events: RunEvent[] = [];
    const bodies = {
      wait: (async (engine) => {
        await engine.gate.sleep(120_000);
        return { output: '' };
      }) as StepBody,
    };
    const handle = startWorkflowRun({ runId: 'r', graph, runTimeoutMs: 90_000, bodies, emit: (e) => events.push(e) });
    await vi.advanceTimersByTimeAsync(90_001);
    await handle.done;
    const handled = events.find((e) => e.type === 'node-completed' && e.nodeId === 'eh');
    expect(JSON.parse(String(handled?.['output']))).toMatchObject({ error: 'Workflow timed out after 90s.' });
    expect(events.at(-1)).toMatchObject({ type: 'run-failed', error: 'Workflow timed out after 90s.' });
  });

  it('a user stop ends the run as stopped, without the error handler', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').node('w', 'wait').node('eh', 'error-handler').wire('t', 'w').build();
    const events: RunEvent[] = [];
    const bodies = {
      wait: (async (engine) => {
        await engine.gate.sleep(20_000);
        return { output: '' };
      }) as StepBody,
    };
    const handle = startWorkflowRun({ runId: 'r', graph, bodies, emit: (e) => events.push(e) });
    await delay(5);
    handle.stop();
    await handle.done;
    expect(events.at(-1)!.type).toBe('run-stopped');
    expect(events.some((e) => e.nodeId === 'eh')).toBe(false);
  });
  it('after a user stop nothing more runs, not even the error handler of a branch that failed first', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger', { outs: ['a', 'b'] })
      .node('boom', 'sql-query')
      .node('w', 'wait')
      .node('eh', 'error-handler')
      .wire('t:a', 'boom')
      .wire('t:b', 'w')
      .build();
    const events: RunEvent[] = [];
    const bodies = {
      'sql-query': failing('SQL Query "boom" failed.'),
      wait: (async (engine) => {
        await engine.gate.sleep(20_000);
        return { output: '' };
      }) as StepBody,
    };
    const handle = startWorkflowRun({ runId: 'r', graph, bodies, emit: (e) => events.push(e) });
    await delay(10);
    handle.stop();
    await handle.done;
    expect(events.at(-1)).toMatchObject({ type: 'run-failed', error: 'SQL Query "boom" failed.' });
    expect(events.some((e) => e.nodeId === 'eh')).toBe(false);
  });
});

describe('sub-workflows', () => {
  const inner = new GraphBuilder().node('it', 'manual-trigger').node('iu', 'upper').wire('it', 'iu').build();
  const outer = (data: Record<string, unknown>) =>
    new GraphBuilder().node('t', 'manual-trigger').node('call', 'execute-workflow', { data }).wire('t', 'call').build();

  it('runs the target in a frame with scoped events and returns its output', async () => {
    const events = await run({
      graph: outer({ workflowId: 'wf-inner' }),
      input: 'hi',
      bodies: { upper },
      subWorkflows: { 'wf-inner': { id: 'wf-inner', name: 'Inner', graph: inner } },
    });
    expect(events.at(-1)).toMatchObject({ type: 'run-completed', output: 'HI' });
    const scoped = events.find((e) => e.type === 'node-completed' && e.nodeId === 'iu');
    expect(scoped?.scope).toEqual([
      { nodeId: 'call', workflowId: 'wf-inner', workflowName: 'Inner', frameId: expect.stringMatching(/^call\|/), depth: 1 },
    ]);
    expect(events.map((e) => e.type)).toContain('subworkflow-completed');
  });

  const depthCases: [unknown, number, boolean][] = [
    [0, 0, false],
    [26, 25, true],
    ['lots', 2, true],
  ];
  it.each(depthCases)('depth limit %s counts as %s', async (raw, limit, passes) => {
    const events = await run({
      graph: outer({ workflowId: 'wf-inner' }),
      bodies: { upper },
      maxSubWorkflowDepth: raw as number,
      subWorkflows: { 'wf-inner': { id: 'wf-inner', name: 'Inner', graph: inner } },
    });
    if (passes) expect(events.at(-1)!.type).toBe('run-completed');
    else expect(String(events.at(-1)!['error'])).toContain(`Sub-workflow depth limit (${limit}) reached while executing "Inner".`);
  });

  // A workflow that calls itself goes as deep as the limit allows, and the next frame is refused.
  const recursionCases: [unknown, number][] = [
    [0, 0],
    [1, 1],
    [2.9, 2],
    [undefined, 2],
    ['lots', 2],
    [NaN, 2],
    [26, 25],
  ];
  it.each(recursionCases)('a self-calling workflow with depth limit %s opens %s frames', async (raw, limit) => {
    const self = new GraphBuilder()
      .node('st', 'manual-trigger')
      .node('again', 'execute-workflow', { data: { workflowId: 'wf-self' } })
      .wire('st', 'again')
      .build();
    const events = await run({
      graph: outer({ workflowId: 'wf-self' }),
      maxSubWorkflowDepth: raw as number,
      subWorkflows: { 'wf-self': { id: 'wf-self', name: 'Self', graph: self } },
    });
    const started = events.filter((e) => e.type === 'subworkflow-started');
    expect(started.map((e) => e['depth'])).toEqual(Array.from({ length: limit }, (_, i) => i + 1));
    expect(started.at(-1)?.scope?.length ?? 0).toBe(Math.max(0, limit - 1));
    expect(String(events.at(-1)!['error'])).toMatch(
      new RegExp(`^Sub-workflow depth limit \\(${limit}\\) reached while executing "Self"\\. \\S`),
    );
    expect(events.filter((e) => e.type === 'subworkflow-failed')).toHaveLength(limit);
  });

  it('a journal replays finished nodes; a sub-workflow frame runs again so its inner nodes replay by their own keys', async () => {
    const entries = new Map<string, { output: string; viaPortIds?: string[] }>();
    const journal = {
      lookup: (key: string) => entries.get(key),
      record: async (key: string, entry: { output: string; viaPortIds?: string[] }) => void entries.set(key, entry),
    };
    let calls = 0;
    const counted: StepBody = async (e, n, payload) => {
      calls += 1;
      return upper(e, n, payload, '');
    };
    const options = {
      graph: outer({ workflowId: 'wf-inner' }),
      input: 'hi',
      journal,
      bodies: { upper: counted },
      subWorkflows: { 'wf-inner': { id: 'wf-inner', name: 'Inner', graph: inner } },
    };
    const first = await run(options);
    expect(first.at(-1)).toMatchObject({ type: 'run-completed', output: 'HI' });
    expect([...entries.keys()].filter((k) => /^call\|[0-9a-z]+\|0\/iu\|[0-9a-z]+\|0$/.test(k))).toHaveLength(1);
    const replayed = await run(options);
    expect(calls).toBe(1);
    expect(replayed.filter((e) => e.type === 'subworkflow-started')).toHaveLength(1);
    expect(replayed.at(-1)).toMatchObject({ type: 'run-completed', output: 'HI' });
  });

  it('explains a missing target', async () => {
    const none = await run({ graph: outer({}) });
    expect(none.at(-1)!['error']).toBe('Execute Workflow "call" has no target workflow configured.');
    const unknown = await run({ graph: outer({ workflowId: 'wf-x', workflowName: 'Reports' }) });
    expect(unknown.at(-1)!['error']).toBe('Execute Workflow "call" could not resolve workflow "Reports" (wf-x).');
  });
});

describe('helpers', () => {
  it('merges a fenced JSON answer under resultKey', () => {
    expect(applyResultKey('{"x":2}', '```json\n{"a":1}\n```', 'summary')).toBe('{"x":2,"summary":{"a":1}}');
    expect(applyResultKey('plain text', 'Result: {"a":1} done', 'r')).toBe('{"r":{"a":1}}');
    expect(applyResultKey('{}', 'not json at all', 'r')).toBe('{"r":"not json at all"}');
  });

  it('execution keys count occurrences of the same node and payload', async () => {
    const graph = new GraphBuilder().node('t', 'manual-trigger').build();
    const keys: string[] = [];
    const handle = startWorkflowRun({
      runId: 'r',
      graph,
      input: 'é',
      emit: () => undefined,
      bodies: {
        'manual-trigger': (async (engine, node: WorkflowNode, payload, key) => {
          keys.push(key, engine.nextExecutionKey(node, payload), engine.nextExecutionKey(node, 'other'));
          return { output: '' };
        }) as StepBody,
      },
    });
    await handle.done;
    // FNV-1a over the UTF-16 code unit 0xE9 (6c0b6c44), written in base 36.
    expect(keys[0]).toBe(`t|${(0x6c0b6c44).toString(36)}|0`);
    expect(keys[1]).toBe(keys[0]!.replace(/\|0$/, '|1'));
    expect(keys[2]).toMatch(/\|0$/);
  });
});

describe('node retry and write claims', () => {
  const memoryStore = () => new MemoryStateStore();

  const callGraph = (headers: Record<string, string>) =>
    new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('call', 'http-request', { outs: ['ok', 'err'], data: { errorPortId: 'call.err', headers } })
      .node('after', 'parallel')
      .wire('t', 'call')
      .wire('call:ok', 'after')
      .build();

  /** A write step as the HTTP step uses the helpers: claim first, skip a lost claim, release on non-delivery. */
  function writeStep(send: () => Promise<void>): StepBody & { sent: number } {
    const step: StepBody = async (engine, node, payload) => {
      const request = { headers: node.data['headers'] as Record<string, string> };
      if (!(await engine.claimHttpWrite(node, request))) return engine.skipLostClaim(payload);
      try {
        await send();
      } catch (error) {
        await engine.releaseClaimOnNonDelivery(request.headers['Idempotency-Key'], error);
        throw error;
      }
      body.sent += 1;
      return engine.routeAwayFromErrorPort(node, payload);
    };
    const body = Object.assign(step, { sent: 0 });
    return body;
  }

  it('a second run with the same Idempotency-Key completes the step without sending and hands off nothing', async () => {
    const state = memoryStore();
    const body = writeStep(async () => undefined);
    const options = {
      graph: callGraph({ 'Idempotency-Key': 'order-7' }),
      input: 'p',
      workflowId: 'wf-1',
      state,
      bodies: { 'http-request': body },
    };
    const first = await run(options);
    expect(summarize(first)).toEqual([
      'run-started',
      'node-completed:t',
      'state-read:call',
      'node-completed:call',
      'node-completed:after',
      'sync-summary',
      'run-completed',
    ]);
    const second = await run(options);
    expect(body.sent).toBe(1);
    expect(second.find((e) => e.type === 'state-read')).toMatchObject({ key: 'wf-1::idem:order-7', found: true });
    expect(second.some((e) => e.nodeId === 'after')).toBe(false);
    expect(second.find((e) => e.type === 'sync-summary')!['summary']).toMatchObject({ considered: 1, skipped: 1 });
    expect(second.at(-1)).toMatchObject({ type: 'run-completed', output: 'p' });
    expect(state.ttls).toEqual([604_800, 604_800]);
  });

  const headerCases: [string, Record<string, string>, boolean][] = [
    ['lower-case name', { 'idempotency-key': 'k1' }, true],
    ['any letter case', { 'IDEMPOTENCY-KEY': 'k1' }, true],
    ['empty value', { 'Idempotency-Key': '' }, false],
    ['no header', { accept: 'text/plain' }, false],
  ];
  it.each(headerCases)('claimHttpWrite: %s', async (_, headers, claims) => {
    const state = memoryStore();
    const events = await run({ graph: callGraph(headers), state, bodies: { 'http-request': writeStep(async () => undefined) } });
    expect(events.filter((e) => e.type === 'state-read')).toHaveLength(claims ? 1 : 0);
    expect([...state.values.keys()]).toEqual(claims ? ['::idem:k1'] : []);
    expect(events.at(-1)!.type).toBe('run-completed');
  });

  it('without a state store a write proceeds unclaimed', async () => {
    const body = writeStep(async () => undefined);
    const events = await run({ graph: callGraph({ 'Idempotency-Key': 'k1' }), bodies: { 'http-request': body } });
    expect(body.sent).toBe(1);
    expect(events.some((e) => e.type === 'state-read')).toBe(false);
  });

  const releaseCases: [string, Error, boolean][] = [
    ['a 400 proves non-delivery and releases', new HttpStatusError(400, {}, ''), false],
    ['a 409 keeps the claim', new HttpStatusError(409, {}, ''), true],
    ['a refused connection releases', new DataTransportError('connect', 'refused'), false],
    ['a timeout keeps the claim', new DataTransportError('timeout', 'timed out'), true],
  ];
  it.each(releaseCases)('%s', async (_, error, kept) => {
    const state = memoryStore();
    const events = await run({
      graph: callGraph({ 'Idempotency-Key': 'k1' }),
      state,
      bodies: { 'http-request': writeStep(() => Promise.reject(error)) },
    });
    expect(events.at(-1)!.type).toBe('run-failed');
    expect(state.values.has('::idem:k1')).toBe(kept);
  });

  it('a failing release does not hide the step failure', async () => {
    const state = Object.assign(memoryStore(), { delete: () => Promise.reject(new Error('store closed')) });
    const events = await run({
      graph: callGraph({ 'Idempotency-Key': 'k1' }),
      state,
      bodies: { 'http-request': writeStep(() => Promise.reject(new HttpStatusError(400, {}, ''))) },
    });
    expect(events.at(-1)).toMatchObject({ type: 'run-failed', error: 'HTTP 400' });
  });

  it('retries under the node policy and reports each retry, described, redacted and cut', async () => {
    let calls = 0;
    const long = 'x'.repeat(600);
    const body: StepBody = (engine, node, payload) =>
      engine.withNodeRetry(node, async (attempt) => {
        calls += 1;
        if (attempt === 1) throw new DataTransportError('connect', 'refused by token s3cr3t');
        if (attempt === 2) throw new DataTransportError('dns', long);
        return { output: `${payload}@${attempt}` };
      });
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('q', 'sql-query', { data: { retry: { backoffMs: 1 } } })
      .wire('t', 'q')
      .build();
    const events = await run({ graph, input: 'p', bodies: { 'sql-query': body }, redact: (text) => text.replace('s3cr3t', '[redacted]') });
    const retries = events.filter((e) => e.type === 'node-retrying');
    expect(retries).toHaveLength(2);
    expect(retries[0]).toMatchObject({
      nodeId: 'q',
      nodeName: 'q',
      attempt: 1,
      maxAttempts: 3,
      error: 'connect: refused by token [redacted] (retry reason: transport)',
    });
    expect(retries[0]!['delayMs']).toBeLessThanOrEqual(1);
    expect(retries[1]!['error']).toBe(`${`dns: ${long}`.slice(0, 512)}… (retry reason: transport)`);
    expect(calls).toBe(3);
    expect(events.at(-1)).toMatchObject({ type: 'run-completed', output: 'p@3' });
  });

  it('a stop during a back-off ends the run as stopped, with no further attempt', async () => {
    let calls = 0;
    const body: StepBody = (engine, node) =>
      engine.withNodeRetry(node, async () => {
        calls += 1;
        throw new DataTransportError('connect', 'refused');
      });
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('q', 'sql-query', { data: { retry: { backoffMs: 20_000, maxBackoffMs: 20_000 } } })
      .wire('t', 'q')
      .build();
    const events: RunEvent[] = [];
    const handle = startWorkflowRun({ runId: 'r', graph, bodies: { 'sql-query': body }, emit: (e) => events.push(e) });
    const started = Date.now();
    await delay(10);
    handle.stop();
    await handle.done;
    expect(Date.now() - started).toBeLessThan(5_000);
    expect(calls).toBe(1);
    expect(events.at(-1)!.type).toBe('run-stopped');
    expect(events.some((e) => e.type === 'node-failed')).toBe(false);
  });
});
