import { describe, expect, it } from 'vitest';
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';
import {
  activeChecks,
  agentWiring,
  attemptsPatch,
  customChecks,
  fallbackEnabledPatch,
  fireAtValue,
  minFitValue,
  providerChoices,
  providerPatch,
  retryEnabledPatch,
  timeoutValue,
  toggledChecks,
  toolResultCapValue,
  topKValue,
  verifyNeedsFallback,
  verifyPatch,
} from './agent-config.logic';

describe('model choice', () => {
  it.each<[string, Record<string, unknown>, string, Record<string, unknown> | null]>([
    ['the provider already set does nothing', { provider: 'openai', model: 'custom' }, 'openai', null],
    [
      'another provider resets the model to its first default',
      { provider: 'openai', model: 'custom' },
      'anthropic',
      { provider: 'anthropic', model: 'claude-sonnet-4-5' },
    ],
    [
      'the default removes provider and model',
      { provider: 'openai', model: 'x' },
      '__default__',
      { provider: undefined, model: undefined },
    ],
    ['the default over no provider does nothing', {}, '__default__', null],
  ])('%s', (_label, data, choice, patch) => {
    expect(providerPatch(data, choice)).toEqual(patch);
  });

  it('lists the managed cloud only while signed in', () => {
    expect(providerChoices(false).map((c) => c.value)).not.toContain('zelkor-cloud');
    expect(providerChoices(true).map((c) => c.value)).toContain('zelkor-cloud');
    expect(providerChoices(true)[0]).toEqual({ value: '__default__', label: 'Application default' });
    expect(providerChoices(true, false)[0]!.value).toBe('anthropic');
  });
});

describe('reliability', () => {
  it.each<[unknown, Record<string, unknown>]>([
    [7, { retry: { maxAttempts: 5 } }],
    [2, { retry: undefined }],
    [0, { retry: { maxAttempts: 1 } }],
    [3.6, { retry: { maxAttempts: 4 } }],
    ['abc', { retry: undefined }],
  ])('attempts %s', (value, patch) => {
    expect(attemptsPatch({}, value)).toEqual(patch);
  });

  it('keeps the other retry key and drops an empty retry', () => {
    expect(attemptsPatch({ retry: { disabled: true, maxAttempts: 4 } }, 2)).toEqual({ retry: { disabled: true } });
    expect(retryEnabledPatch({ retry: { disabled: true } }, true)).toEqual({ retry: undefined });
    expect(retryEnabledPatch({ retry: { maxAttempts: 4 } }, false)).toEqual({ retry: { maxAttempts: 4, disabled: true } });
  });

  it.each<[unknown, number | undefined, number | undefined]>([
    [300000, 300000, 200000],
    [0, undefined, undefined],
    [-5, undefined, undefined],
    ['', undefined, undefined],
    [12.4, 12, 12],
    [Infinity, undefined, undefined],
  ])('value %s gives the time-out %s and the tool-result cap %s', (value, timeout, cap) => {
    expect(timeoutValue(value)).toBe(timeout);
    expect(toolResultCapValue(value)).toBe(cap);
  });

  it('a fallback starts from the agent provider, else the default one', () => {
    expect(fallbackEnabledPatch({ provider: 'gemini' }, true, 'ollama')).toEqual({
      fallback: { provider: 'gemini', model: 'gemini-3-pro' },
    });
    expect(fallbackEnabledPatch({}, true, 'ollama')).toEqual({ fallback: { provider: 'ollama', model: 'llama3.2' } });
    expect(fallbackEnabledPatch({ fallback: { provider: 'x' } }, false, 'ollama')).toEqual({ fallback: undefined });
  });
});

describe('decision options', () => {
  it('turning off the only remaining check leaves it on; checks keep table order', () => {
    expect(toggledChecks({ checks: ['format'] }, 'format')).toEqual(['format']);
    expect(toggledChecks({}, 'format')).toEqual(['unsupported', 'off-task', 'incomplete', 'format']);
    expect(toggledChecks({ checks: ['format', 'unsupported'] }, 'off-task')).toEqual(['unsupported', 'off-task', 'format']);
    expect(activeChecks({ checks: [] })).toEqual(['unsupported', 'off-task', 'incomplete']);
  });

  it.each<[unknown, number | undefined, number | undefined, number | undefined]>([
    [85, 0.85, 0.85, 20],
    [0, undefined, 0, undefined],
    [150, 1, 1, 20],
    ['x', undefined, undefined, undefined],
    [12.4, 0.124, 0.124, 12],
  ])('%s percent: flag at %s, minimum fit %s, keep up to %s', (value, fireAt, minFit, topK) => {
    expect(fireAtValue(value)).toBe(fireAt);
    expect(minFitValue(value)).toBe(minFit);
    expect(topKValue(value)).toBe(topK);
  });

  it('merges into verify from a disabled start and drops removed keys', () => {
    expect(verifyPatch({}, { enabled: true })).toEqual({ verify: { enabled: true } });
    expect(verifyPatch({ verify: { enabled: true, custom: ['a'] } }, { custom: customChecks(' \n ') })).toEqual({
      verify: { enabled: true },
    });
    expect(customChecks(' a \n\n b')).toEqual(['a', 'b']);
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['no fallback and the default reaction', { verify: { enabled: true } }, true],
    ['a fallback without model', { verify: { enabled: true }, fallback: { provider: 'openai', model: '' } }, true],
    ['a full fallback', { verify: { enabled: true }, fallback: { provider: 'openai', model: 'gpt-5.2' } }, false],
    ['failing the step anyway', { verify: { enabled: true, onFail: 'error' } }, false],
  ])('asks for a fallback model: %s', (_label, data, expected) => {
    expect(verifyNeedsFallback(data)).toBe(expected);
  });
});

describe('wiring summary', () => {
  const node = (id: string, ports: WorkflowNode['ports']): WorkflowNode =>
    ({
      id,
      name: id.toUpperCase(),
      kind: 'agent',
      category: 'agent',
      icon: 'ti',
      position: { x: 0, y: 0 },
      ports,
      data: {},
    }) as WorkflowNode;
  it('follows tool links from the tools port and hand-offs from message-out ports', () => {
    const agent = node('a', [
      { id: 'a-in', name: 'In', role: 'message-in' },
      { id: 'a-out', name: 'Result', role: 'message-out' },
      { id: 'a-tools', name: 'Tools', role: 'tools' },
    ]);
    const tool = node('t', [{ id: 't-tools', name: 'Tool', role: 'tools' }]);
    const next = node('n', [{ id: 'n-in', name: 'In', role: 'message-in' }]);
    const graph: WorkflowGraph = {
      nodes: [agent, tool, next],
      connections: [
        { id: 'c1', outputId: 'a-tools-out', inputId: 't-tools-in', kind: 'tool-link' },
        { id: 'c2', outputId: 'a-out-out', inputId: 'n-in-in', kind: 'handoff' },
      ],
    };
    const wiring = agentWiring(agent, graph);
    expect([wiring.tools.map((n) => n.id), wiring.handoffs.map((n) => n.id)]).toEqual([['t'], ['n']]);
    expect(agentWiring(next, graph)).toEqual({ tools: [], handoffs: [] });
  });
});
