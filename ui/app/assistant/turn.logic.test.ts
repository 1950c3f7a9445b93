import { describe, expect, it } from 'vitest';
import { clipStepText, parseToolArguments, runLine, type RunLineSummary } from './turn.logic';

describe('tool arguments', () => {
  it.each([
    ['', {}],
    ['   ', {}],
    ['{"type":"agent-blank"}', { type: 'agent-blank' }],
    ['[{"type":"agent-blank"}]', null],
    ['42', null],
    ['null', null],
    ['{"type":', null],
  ])('%j gives %j', (text, expected) => {
    expect(parseToolArguments(text)).toEqual(expected);
  });
});

describe('step text clipping', () => {
  it.each([
    ['a text at the limit stays', 'a'.repeat(1600), 'a'.repeat(1600)],
    ['5,000 characters keep 1,600 and note 3,400 more', 'b'.repeat(5000), `${'b'.repeat(1600)}\n... (3400 more characters)`],
  ])('%s', (_label, text, expected) => {
    expect(clipStepText(text)).toBe(expected);
  });
});

describe('run lines', () => {
  const base: RunLineSummary = { startedAt: Date.UTC(2026, 0, 2, 3, 4, 5, 6), status: 'completed', source: 'manual', environment: 'local' };
  it.each([
    ['a running run without usage', base, '- 2026-01-02T03:04:05.006Z status=completed source=manual env=local'],
    [
      '65.4 s, 1,200 in and 300 out, 0.0123 USD',
      { ...base, endedAt: base.startedAt + 65_400, usage: { inputTokens: 1200, outputTokens: 300, costUsd: 0.0123 } },
      '- 2026-01-02T03:04:05.006Z status=completed source=manual env=local duration=65s tokens=1200in/300out cost=$0.0123',
    ],
    [
      'tokens without cost, missing count as 0',
      { ...base, usage: { outputTokens: 5, costUsd: 0 } },
      '- 2026-01-02T03:04:05.006Z status=completed source=manual env=local tokens=0in/5out',
    ],
    [
      'the three most expensive nodes; an empty list still shows',
      { ...base, usage: { byNode: { a: { costUsd: 0.1 }, b: { costUsd: 0.3 }, c: {}, d: { costUsd: 0.2 } } } },
      '- 2026-01-02T03:04:05.006Z status=completed source=manual env=local top-cost-nodes=[b:$0.3000, d:$0.2000, a:$0.1000]',
    ],
    [
      'an empty per-node table',
      { ...base, usage: { byNode: {} } },
      '- 2026-01-02T03:04:05.006Z status=completed source=manual env=local top-cost-nodes=[]',
    ],
  ])('%s', (_label, run, expected) => {
    expect(runLine(run)).toBe(expected);
  });

  it('a failed run quotes its error cut to 160 characters', () => {
    const line = runLine({ ...base, status: 'failed', error: 'e'.repeat(400) });
    expect(line.endsWith(` error="${'e'.repeat(160)}"`)).toBe(true);
  });
});
