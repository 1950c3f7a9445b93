import { describe, expect, it } from 'vitest';
import type { RunEvent } from '../engine';
import { GraphBuilder } from '../engine/testing/graphs';
import {
  StreamLineBuffer,
  blockedDetail,
  consoleLine,
  containsForEach,
  nameLookup,
  runIdFor,
  traceFields,
  traceGroups,
  type TraceEntry,
} from './run-view.logic';

const graph = new GraphBuilder().node('t', 'manual-trigger').node('a', 'agent').node('tool', 'http-tool').wire('t', 'a').build();
graph.nodes[1]!.name = 'Writer';
const nameOf = nameLookup([graph]);
const ev = (type: string, fields: Record<string, unknown> = {}): RunEvent => ({ type, runId: 'r1', at: 1, ...fields }) as RunEvent;
const frame = { nodeId: 'sub', workflowId: 'w2', workflowName: 'Child', frameId: 'f1', depth: 1 };

describe('console lines of run events', () => {
  it.each<[string, RunEvent, ReturnType<typeof consoleLine>]>([
    ['run started with no input', ev('run-started', { input: '  ' }), { channel: 'run', level: 'info', text: 'Run started.' }],
    ['run started with input', ev('run-started', { input: 'sum it' }), { channel: 'run', level: 'info', text: 'Run started — "sum it".' }],
    ['node started takes the graph name', ev('node-started', { nodeId: 'a' }), { channel: 'run', level: 'info', text: '→ Writer' }],
    ['a scoped node start is quiet', ev('node-started', { nodeId: 'a', scope: [frame] }), null],
    [
      'node failed goes to problems',
      ev('node-failed', { nodeId: 'a', error: 'boom' }),
      { channel: 'problems', level: 'error', text: 'Writer: boom' },
    ],
    [
      'retry counts from the next attempt',
      ev('node-retrying', { nodeId: 'a', attempt: 1, maxAttempts: 3, error: 'busy' }),
      { channel: 'run', level: 'warning', text: 'Writer: transient failure — retrying (attempt 2/3). busy' },
    ],
    [
      'context compressed groups digits',
      ev('context-compressed', { nodeId: 'a', beforeTokens: 120000, afterTokens: 8000 }),
      { channel: 'run', level: 'info', text: 'Writer: context compressed (~120,000 → ~8,000 tokens).' },
    ],
    ['handoff names both ends', ev('handoff', { fromNodeId: 't', toNodeId: 'a' }), { channel: 'run', level: 'info', text: 't ⇢ Writer' }],
    [
      'tool call collapses whitespace and cuts at 80',
      ev('tool-call', { nodeId: 'a', name: 'search', arguments: `{\n  "q":   "${'x'.repeat(90)}"}` }),
      { channel: 'tools', level: 'info', text: `Writer → search(${`{ "q": "${'x'.repeat(90)}"}`.slice(0, 80)}…)` },
    ],
    [
      'tool result keeps the first line',
      ev('tool-result', { name: 'search', result: 'found 3\nmore', isError: false }),
      { channel: 'tools', level: 'info', text: 'search → found 3' },
    ],
    [
      'tool error is an error line',
      ev('tool-result', { name: 'search', result: 'denied', isError: true }),
      { channel: 'tools', level: 'error', text: 'search → denied' },
    ],
    [
      'approval',
      ev('approval-required', { message: 'Send it?' }),
      { channel: 'run', level: 'warning', text: 'Approval required: Send it?' },
    ],
    ['one loop item', ev('loop-started', { nodeId: 'a', total: 1 }), { channel: 'run', level: 'info', text: 'Writer: iterating 1 item.' }],
    [
      'loop with failures',
      ev('loop-completed', { nodeId: 'a', total: 3, succeeded: 2, failed: 1 }),
      { channel: 'run', level: 'warning', text: 'Writer: loop finished — 2/3 succeeded, 1 failed.' },
    ],
    [
      'loop without failures',
      ev('loop-completed', { nodeId: 'a', total: 2, succeeded: 2, failed: 0 }),
      { channel: 'run', level: 'success', text: 'Writer: loop finished — 2/2 succeeded.' },
    ],
    [
      'wait started',
      ev('wait-started', { correlationKey: 'order-7', message: 'Pay first' }),
      { channel: 'run', level: 'warning', text: 'Waiting for event "order-7": Pay first' },
    ],
    [
      'wait resolved',
      ev('wait-resolved', { correlationKey: 'order-7' }),
      { channel: 'run', level: 'info', text: 'Event "order-7" arrived — resuming.' },
    ],
    [
      'paused at a breakpoint',
      ev('run-paused', { nodeId: 'a' }),
      { channel: 'run', level: 'warning', text: 'Paused at breakpoint (Writer).' },
    ],
    ['paused by the user', ev('run-paused'), { channel: 'run', level: 'warning', text: 'Paused.' }],
    ['completed', ev('run-completed'), { channel: 'run', level: 'success', text: 'Run completed.' }],
    ['failed', ev('run-failed', { error: 'No trigger' }), { channel: 'problems', level: 'error', text: 'No trigger' }],
    ['stopped', ev('run-stopped'), { channel: 'run', level: 'warning', text: 'Run stopped.' }],
    [
      'sub-workflow failed',
      ev('subworkflow-failed', { nodeId: 'a', workflowName: 'Child', error: 'x' }),
      { channel: 'problems', level: 'error', text: 'Writer: Child failed. x' },
    ],
    ['a data event has no line', ev('http-request', { nodeId: 'a' }), null],
  ])('%s', (_name, event, expected) => {
    expect(consoleLine(event, nameOf)).toEqual(expected);
  });
});

describe('trace entries of run events', () => {
  it.each<[string, RunEvent, ReturnType<typeof traceFields>]>([
    [
      'run started',
      ev('run-started', { input: 'go' }),
      { label: 'Run started', detail: 'go', tone: 'info', icon: 'ti ti-player-play', kind: 'event' },
    ],
    [
      'node completed',
      ev('node-completed', { nodeId: 'a', output: 'ok' }),
      { label: 'Writer completed', detail: 'ok', tone: 'success', icon: 'ti ti-circle-check', kind: 'event' },
    ],
    [
      'usage with an estimated cost',
      ev('node-usage', {
        nodeId: 'a',
        model: 'm1',
        usage: { inputTokens: 1200, outputTokens: 30, costUsd: 0.01234, costSource: 'estimated' },
      }),
      { label: 'Writer — 1,200 in · 30 out · $0.0123 (est.)', detail: 'm1', tone: 'info', icon: 'ti ti-coins', kind: 'event' },
    ],
    ['usage without counts', ev('node-usage', { nodeId: 'a', usage: {} }), null],
    [
      'retry in seconds',
      ev('node-retrying', { nodeId: 'a', attempt: 1, maxAttempts: 2, delayMs: 2000, error: 'e' }),
      { label: 'Writer retrying (attempt 2/2) in 2s', detail: 'e', tone: 'warning', icon: 'ti ti-refresh', kind: 'event' },
    ],
    [
      'retry in milliseconds',
      ev('node-retrying', { nodeId: 'a', attempt: 0, maxAttempts: 2, delayMs: 250, error: 'e' }),
      { label: 'Writer retrying (attempt 1/2) in 250ms', detail: 'e', tone: 'warning', icon: 'ti ti-refresh', kind: 'event' },
    ],
    [
      'tool call',
      ev('tool-call', { name: 'search', arguments: '{}' }),
      { label: 'Tool call: search', detail: '{}', tone: 'info', icon: 'ti ti-tool', kind: 'tool-call' },
    ],
    [
      'tool error',
      ev('tool-result', { name: 'search', result: 'no', isError: true }),
      { label: 'Tool error: search', detail: 'no', tone: 'error', icon: 'ti ti-alert-triangle', kind: 'tool-result' },
    ],
    [
      'approval with an unsure decision',
      ev('approval-required', { message: 'ok?', decisionProbability: 0.42 }),
      { label: 'Approval required - Orvalis unsure (42% safe)', detail: 'ok?', tone: 'warning', icon: 'ti ti-user-check', kind: 'event' },
    ],
    [
      'approved by the decision service',
      ev('approval-resolved', { approved: true, actor: 'orvalis' }),
      { label: 'Approved automatically by Orvalis', tone: 'success', icon: 'ti ti-thumb-up', kind: 'event' },
    ],
    [
      'rejected by a person',
      ev('approval-resolved', { approved: false, actor: 'ana' }),
      { label: 'Rejected by ana', tone: 'warning', icon: 'ti ti-thumb-down', kind: 'event' },
    ],
    [
      'event delivered',
      ev('wait-resolved', { correlationKey: 'k', eventPayload: '{}', actor: 'hook' }),
      { label: 'Event "k" arrived (delivered by hook)', detail: '{}', tone: 'success', icon: 'ti ti-bolt', kind: 'event' },
    ],
    [
      'decision replayed from a fixture',
      ev('decision', { nodeId: 'a', purpose: 'verify', answers: {}, model: 'm', replayed: true, durationMs: 40 }),
      { label: 'Writer - Orvalis verified the output (fixture)', detail: 'model m', tone: 'info', icon: 'ti ti-scale', kind: 'event' },
    ],
    [
      'decision without transport says no time',
      ev('decision', { nodeId: 'a', purpose: 'route', answers: {}, fallback: 'no-transport', durationMs: 40 }),
      { label: 'Writer - Orvalis unavailable, used keyword routing', tone: 'warning', icon: 'ti ti-scale', kind: 'event' },
    ],
    ['run stopped', ev('run-stopped'), { label: 'Run stopped', tone: 'warning', icon: 'ti ti-player-stop', kind: 'event' }],
    [
      'a run file',
      ev('artifact-created', { nodeId: 'a', artifact: { id: 'f1', name: 'r.pdf', mimeType: 'application/pdf', sizeBytes: 2560 } }),
      {
        label: 'Writer produced r.pdf (2.5 KB)',
        tone: 'success',
        icon: 'ti ti-file-download',
        kind: 'event',
        artifact: { id: 'f1', name: 'r.pdf', mimeType: 'application/pdf', sizeBytes: 2560, runId: 'r1' },
      },
    ],
    ['a token has none', ev('node-token', { nodeId: 'a', token: 'x' }), null],
  ])('%s', (_name, event, expected) => {
    expect(traceFields(event, nameOf)).toEqual(expected);
  });
});

describe('trace groups', () => {
  const entry = (id: number, kind: TraceEntry['kind'] = 'event', scope?: TraceEntry['scope']): TraceEntry => ({
    id,
    at: 0,
    icon: '',
    label: `e${id}`,
    tone: 'info',
    kind,
    ...(scope ? { scope } : {}),
  });
  const shape = (entries: TraceEntry[]) =>
    traceGroups(entries).map((g) => [g.key, g.title, g.entries.map((e) => e.id), g.collapsible, g.countLabel]);

  it('joins each uninterrupted stretch of tool activity and counts its calls', () => {
    expect(
      shape([
        entry(1),
        entry(2, 'tool-call'),
        entry(3, 'tool-result'),
        entry(4, 'tool-call'),
        entry(5, 'tool-result'),
        entry(6),
        entry(7, 'tool-call'),
      ]),
    ).toEqual([
      ['e1', null, [1], false, ''],
      ['g2', 'Tool activity', [2, 3, 4, 5], true, '2 calls'],
      ['e6', null, [6], false, ''],
      ['g7', 'Tool activity', [7], false, '1 call'],
    ]);
  });

  it('keeps a sub-workflow frame together, its tool steps included, and always draws it as a block', () => {
    const other = { ...frame, nodeId: 'sub2' };
    expect(shape([entry(1, 'event', [frame]), entry(2, 'tool-call', [frame]), entry(3, 'event', [other]), entry(4)])).toEqual([
      ['s1', 'Child', [1, 2], true, '2 events'],
      ['s3', 'Child', [3], true, '1 event'],
      ['e4', null, [4], false, ''],
    ]);
  });

  describe('rebuilt as a capped trace slides', () => {
    // 1 event, 2-5 tool steps, 6 event, 7-8 a sub-workflow's events.
    const all = [
      entry(1),
      entry(2, 'tool-call'),
      entry(3, 'tool-result'),
      entry(4, 'tool-call'),
      entry(5, 'tool-result'),
      entry(6),
      entry(7, 'event', [frame]),
      entry(8, 'event', [frame]),
    ];
    const span = (from: number, to: number) => all.slice(from - 1, to);

    it.each<[string, [number, number], [number, number], string[], string[]]>([
      ['the front group loses its oldest steps', [1, 6], [3, 7], ['g2', 'e6', 's7'], ['e6']],
      ['the front group is cut to its last step', [2, 6], [5, 8], ['g2', 'e6', 's7'], ['e6']],
      ['an entry joins the last group', [1, 7], [1, 8], ['e1', 'g2', 'e6', 's7'], ['e1', 'g2', 'e6']],
      ['the front group drops out whole', [2, 7], [6, 8], ['e6', 's7'], ['e6']],
    ])('%s: keys stay, unchanged groups are handed back as they were', (_name, [a, b], [c, d], keys, same) => {
      const before = traceGroups(span(a, b));
      const after = traceGroups(span(c, d), before);
      expect(after.map((g) => g.key)).toEqual(keys);
      expect(after.filter((g) => before.includes(g)).map((g) => g.key)).toEqual(same);
      // The groups read as if built afresh, only their keys outlive the entries that named them.
      expect(after.map(({ key: _key, ...rest }) => rest)).toEqual(traceGroups(span(c, d)).map(({ key: _key, ...rest }) => rest));
    });

    it('starts afresh after the trace is cleared', () => {
      const before = traceGroups(span(2, 5));
      const after = traceGroups([entry(11, 'tool-call'), entry(12, 'tool-result')], before);
      expect(after.map((g) => [g.key, g.countLabel])).toEqual([['g11', '1 call']]);
    });
  });
});

describe('run bookkeeping', () => {
  it('names a run by time and session counter', () => {
    expect(runIdFor(1_700_000_000_000, 3)).toBe(`run-${(1_700_000_000_000).toString(36)}-3`);
  });

  it.each([
    ['one problem', 1, '1 problem would prevent this workflow from running on Browser preview. See the Problems console.'],
    ['two problems', 2, '2 problems would prevent this workflow from running on Browser preview. See the Problems console.'],
  ])('the blocked detail with %s', (_name, n, text) => {
    expect(blockedDetail(n, 'Browser preview')).toBe(text);
  });

  it.each([
    ['no for-each', graph, {}, false],
    ['a for-each at the top', new GraphBuilder().node('t', 'manual-trigger').node('f', 'for-each').build(), {}, true],
    ['a for-each in a sub-workflow', graph, { w: { graph: new GraphBuilder().node('f', 'for-each').build() } }, true],
  ])('the execution budget sees %s', (_name, g, subs, expected) => {
    expect(containsForEach(g, subs)).toBe(expected);
  });

  it('streams complete non-blank lines per node and flushes the rest', () => {
    const buffer = new StreamLineBuffer();
    expect(buffer.push('a', 'Hel')).toEqual([]);
    expect(buffer.push('b', 'other')).toEqual([]);
    expect(buffer.push('a', 'lo\n\n  \nwor')).toEqual(['Hello']);
    expect(buffer.push('a', 'ld')).toEqual([]);
    expect(buffer.flush('a')).toEqual(['world']);
    expect(buffer.flush('a')).toEqual([]);
    expect(buffer.flush('b')).toEqual(['other']);
  });
});
