import { describe, expect, it } from 'vitest';
import { MemoryStateStore } from '../testing/memory-state';
import { runStep } from '../testing/run-step';

const guard = (name: string, expression: string, extra: Record<string, unknown> = {}) => ({ name, expression, ...extra });

describe('Assert step', () => {
  it.each([
    ['an empty list passes', '$.items', true],
    ['an empty object passes', '$.meta', true],
    ['zero fails', '0', false],
    ['an empty text fails', '""', false],
    ['null fails', '$.missing', false],
    ['a non-empty text passes', '"x"', true],
  ])('%s', async (_label, expression, passes) => {
    const run = await runStep('assert', { assertions: [guard('g', expression)] }, '{"items": [], "meta": {}}');
    expect(run.last.type).toBe(passes ? 'run-completed' : 'run-failed');
    const summary = run.events.find((e) => e.type === 'sync-summary')!['summary'] as { guards: unknown[] };
    expect(summary.guards).toEqual([passes ? { name: 'g', passed: true } : { name: 'g', passed: false, message: expression }]);
  });

  it('a warn-severity failure completes, reports routed false and passes the payload on', async () => {
    const run = await runStep('assert', { assertions: [guard('soft', 'false', { severity: 'warn', message: 'Looks off' })] }, 'p', {
      outs: ['ok', 'failed'],
      wire: ['ok', 'failed'],
    });
    expect(run.events.find((e) => e.type === 'assert-breached')).toMatchObject({
      assertion: 'soft',
      message: 'Looks off',
      severity: 'warn',
      routed: false,
    });
    expect(run.events.find((e) => e.type === 'assert-passed')).toMatchObject({ checked: 1 });
    expect(run.events.filter((e) => e.type === 'handoff').map((e) => e['toNodeId'])).toEqual(['s', 'after-ok']);
  });

  it('routes a breach through the wired failed port with the breached names and the input', async () => {
    const run = await runStep(
      'assert',
      { assertions: [guard('a', '1'), guard('b', '0')], onBreach: 'route', failedPortId: 's.failed' },
      'p',
      {
        outs: ['ok', 'failed'],
        wire: ['ok', 'failed'],
      },
    );
    expect(JSON.parse(run.output!)).toEqual({ breaches: ['b'], input: 'p' });
    expect(run.events.filter((e) => e.type === 'handoff').map((e) => e['toNodeId'])).toEqual(['s', 'after-failed']);
    expect(run.events.find((e) => e.type === 'assert-breached')).toMatchObject({ routed: true });
  });

  it('stops the run with the guard message when the failed port is not wired', async () => {
    const run = await runStep('assert', { assertions: [guard('b', '$.n > 1')], onBreach: 'route', failedPortId: 's.failed' }, '{"n": 1}', {
      outs: ['ok', 'failed'],
      wire: ['ok'],
    });
    expect(run.error).toBe('Step "s" stopped on guard "b": $.n > 1');
  });

  it('compares against a baseline from the state', async () => {
    const state = new MemoryStateStore();
    await state.set('wf-1::count:orders', '10');
    const data = { baselineStateKey: 'count:{{table}}', assertions: [guard('no drop', '$.n >= $.baseline * 0.5')] };
    expect((await runStep('assert', data, '{"table": "orders", "n": 6}', { state })).last.type).toBe('run-completed');
    expect((await runStep('assert', data, '{"table": "orders", "n": 4}', { state })).error).toBe(
      'Step "s" stopped on guard "no drop": $.n >= $.baseline * 0.5',
    );
    expect((await runStep('assert', data, '{"n": 4}')).error).toBe(
      'Step "s" needs the "state" capability to read the baseline "count:{{table}}", which this host does not provide.',
    );
  });

  it.each([
    [[], 'Step "s" declares no assertions. Add at least one guard expression, or remove the step.'],
    [Array.from({ length: 51 }, (_, i) => guard(`g${i}`, '1')), 'Step "s" declares 51 assertions, more than the 50 a guard may evaluate.'],
    [[guard('a', '1'), guard(' ', '1')], 'Step "s" assertion 2 has no name.'],
    [[guard('x'.repeat(101), '1')], 'Step "s" assertion 1 has a 101-character name, longer than the 100 characters allowed.'],
    [[guard('a', '1'), guard('a', '2')], 'Step "s" declares assertion "a" more than once. Give every guard a distinct name.'],
  ])('refuses the assertions %#', async (assertions, message) => {
    expect((await runStep('assert', { assertions }, '{}')).error).toBe(message);
  });
});
