import { describe, expect, it } from 'vitest';
import type { WorkflowGraph } from '../workflow/logic';
import { createRunRecorder, MAX_RECORDED_TEXT, readRetention, TRUNCATION_NOTE } from './run-recorder';
import type { RunEvent } from './run-events';

const graph = { nodes: [{ id: 'a' }, { id: 'b' }], connections: [] } as unknown as WorkflowGraph;
const recorder = (estimateCost?: (p: string, m: string) => number | null) =>
  createRunRecorder({
    runId: 'run-1',
    workflowId: 'wf-1',
    workflowName: 'Flow',
    source: 'manual',
    environment: 'local',
    graph,
    estimateCost,
    now: () => 1000,
  });
const ev = (type: string, fields: Record<string, unknown> = {}) => ({ type, runId: 'run-1', ...fields }) as unknown as RunEvent;
const frame = { nodeId: 'call', workflowId: 'child', workflowName: 'Child', frameId: 'call|x|0', depth: 1 };

describe('the run recorder', () => {
  it('starts running, takes input and start time, and settles on the run end', () => {
    const r = recorder();
    expect(r.summary()).toMatchObject({ status: 'running', input: '', startedAt: 1000, nodeCount: 2, usage: { inputTokens: 0 } });
    r.record(ev('run-started', { input: 'hi', at: 500 }));
    r.record(ev('sync-summary', { summary: { considered: 2 } }));
    expect(r.settled()).toBe(false);
    r.record(ev('run-failed', { error: 'boom', at: 900 }));
    expect(r.settled()).toBe(true);
    expect(r.summary()).toMatchObject({
      status: 'failed',
      error: 'boom',
      input: 'hi',
      startedAt: 500,
      endedAt: 900,
      sync: { considered: 2 },
    });
  });

  it('merges 100000 streamed tokens into one text of 65536 characters and marks the summary truncated', () => {
    const r = recorder();
    r.record(ev('node-started', { nodeId: 'a', at: 1 }));
    for (let i = 0; i < 100_000; i++) r.record(ev('node-token', { nodeId: 'a', text: 'x' }));
    const texts = r.snapshot().events.filter((e) => e.type === 'node-output-text');
    expect(texts).toHaveLength(1);
    expect((texts[0]!['text'] as string).length).toBe(MAX_RECORDED_TEXT);
    expect(r.summary().truncated).toBe(true);
  });

  it('starts a new merged text per execution and per frame, thinking apart from output', () => {
    const r = recorder();
    r.record(ev('node-token', { nodeId: 'a', text: 'one ' }));
    r.record(ev('node-thinking', { nodeId: 'a', text: 'hmm' }));
    r.record(ev('node-token', { nodeId: 'a', text: 'two' }));
    r.record(ev('node-token', { nodeId: 'a', text: 'framed', scope: [frame] }));
    r.record(ev('node-started', { nodeId: 'a' }));
    r.record(ev('node-token', { nodeId: 'a', text: 'three' }));
    expect(r.snapshot().events.map((e) => [e.type, e['text']])).toEqual([
      ['node-output-text', 'one two'],
      ['node-thinking-text', 'hmm'],
      ['node-output-text', 'framed'],
      ['node-started', undefined],
      ['node-output-text', 'three'],
    ]);
    expect(r.summary().truncated).toBeUndefined();
  });

  it('keeps 2000 events of 3000 loop iterations plus every later node end and the run end', () => {
    const r = recorder();
    for (let i = 0; i < 3000; i++) r.record(ev('loop-iteration', { nodeId: 'a', index: i }));
    r.record(ev('node-token', { nodeId: 'b', text: 'lost' }));
    r.record(ev('node-completed', { nodeId: 'a', output: 'ok' }));
    r.record(ev('node-failed', { nodeId: 'b', error: 'x' }));
    r.record(ev('run-completed', { output: 'done' }));
    const events = r.snapshot().events;
    expect(events).toHaveLength(2003);
    expect(events.slice(2000).map((e) => e.type)).toEqual(['node-completed', 'node-failed', 'run-completed']);
    expect(r.summary()).toMatchObject({ truncated: true, status: 'completed', output: 'done' });
  });

  it.each([
    ['node-completed', 'output'],
    ['subworkflow-completed', 'output'],
    ['run-completed', 'output'],
    ['handoff', 'payload'],
    ['tool-call', 'arguments'],
    ['tool-result', 'result'],
    ['subworkflow-started', 'input'],
  ])('cuts the %s %s text for run history', (type, field) => {
    const r = recorder();
    r.record(ev(type, { [field]: 'y'.repeat(MAX_RECORDED_TEXT + 1) }));
    expect(r.snapshot().events[0]![field]).toBe('y'.repeat(MAX_RECORDED_TEXT) + TRUNCATION_NOTE);
    expect(r.summary().truncated).toBe(true);
  });

  it('adds usage with estimated costs by frame key and by model', () => {
    const r = recorder((provider) => (provider === 'openai' ? 0.5 : null));
    r.record(ev('node-usage', { nodeId: 'a', provider: 'openai', model: 'm1', usage: { inputTokens: 10, outputTokens: 2 } }));
    r.record(
      ev('node-usage', {
        nodeId: 'a',
        scope: [frame],
        provider: 'zelkor-cloud',
        model: 'm2',
        usage: { inputTokens: 1, outputTokens: 1, costUsd: 0.25, costSource: 'reported' },
      }),
    );
    const usage = r.summary().usage;
    expect(usage).toMatchObject({ inputTokens: 11, outputTokens: 3, costUsd: 0.75, zelkorCloudCostUsd: 0.25, estimated: true });
    expect(usage.byNode).toEqual({
      a: { provider: 'openai', model: 'm1', inputTokens: 10, outputTokens: 2, costUsd: 0.5, estimated: true },
      'call|x|0/a': { provider: 'zelkor-cloud', model: 'm2', inputTokens: 1, outputTokens: 1, costUsd: 0.25, estimated: false },
    });
    expect(Object.keys(usage.byModel!)).toEqual(['openai:m1', 'zelkor-cloud:m2']);
    expect(r.snapshot().events[0]!['usage']).toEqual({ inputTokens: 10, outputTokens: 2, costUsd: 0.5, costSource: 'estimated' });
  });

  it('hands out copies', () => {
    const r = recorder();
    r.record(ev('node-usage', { nodeId: 'a', provider: 'p', model: 'm', usage: { inputTokens: 1 } }));
    const first = r.snapshot();
    first.summary.usage.byNode!['a']!.inputTokens = 99;
    first.events.length = 0;
    expect(r.snapshot().summary.usage.byNode!['a']!.inputTokens).toBe(1);
    expect(r.snapshot().events).toHaveLength(1);
  });
});

describe('retention reading', () => {
  it.each([
    [undefined, 50, null, []],
    [{ keepRuns: 2, maxAgeDays: 3 }, 2, 3 * 86_400_000, []],
    [
      { keepRuns: 0 },
      50,
      null,
      ['Ignoring retention.keepRuns=0: it must be an integer between 1 and 1000. Applying the host default of 50 runs instead.'],
    ],
    [
      { keepRuns: '5', maxAgeDays: 1.5 },
      50,
      null,
      [
        'Ignoring retention.keepRuns="5": it must be an integer between 1 and 1000. Applying the host default of 50 runs instead.',
        'Ignoring retention.maxAgeDays=1.5: it must be an integer between 1 and 3650. Applying the host default of 50 runs instead.',
      ],
    ],
  ])('%j keeps %s runs up to %s ms', (retention, keepRuns, maxAgeMs, warnings) => {
    expect(readRetention(retention)).toEqual({ keepRuns, maxAgeMs, warnings });
  });
});
