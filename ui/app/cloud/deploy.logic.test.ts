import { describe, expect, it } from 'vitest';
import type { WorkflowGraph, WorkflowSpec } from '../workflow/logic';
import {
  deployBlockedAction,
  deployBlockedMessage,
  deployBlockedReason,
  materializeDefaults,
  providerApiHost,
  pushAbortMessage,
  readMonitorMessage,
  readPushFindings,
  summarizeDeploy,
  summarizeEgress,
  usageSince,
  type DeployBlockerState,
} from './deploy.logic';

type Json = Record<string, unknown>;

function node(id: string, kind: string, data: Json = {}): Json {
  return { id, name: `Node ${id}`, kind, category: 'tool', icon: '', position: { x: 0, y: 0 }, ports: [], data };
}

function spec(nodes: Json[], subWorkflows?: Record<string, Json[]>): Json {
  const result: Json = { version: 1, id: 'wf-1', name: 'Orders', graph: { nodes, connections: [] }, savedAt: '2026-01-01T00:00:00.000Z' };
  if (subWorkflows) {
    result['subWorkflows'] = Object.fromEntries(
      Object.entries(subWorkflows).map(([id, subNodes]) => [id, { id, name: id, graph: { nodes: subNodes, connections: [] } }]),
    );
  }
  return result;
}

describe('summarizeDeploy', () => {
  it('counts agents over the main graph and two embedded workflows', () => {
    const summary = summarizeDeploy(
      spec([node('a1', 'agent')], { s1: [node('a2', 'agent')], s2: [node('a3', 'agent'), node('h', 'http-request')] }),
      'UTC',
    );
    expect(summary.agents).toBe(3);
    expect(summary.subWorkflows).toBe(2);
  });

  it.each([
    ['a daily cron in UTC', { cron: '30 9 * * *' }, 'Every day at 09:30 UTC'],
    ['a custom cron', { cron: '*/5 9-17 * * 1-5' }, 'Cron */5 9-17 * * 1-5 (UTC)'],
    ['a daily cron shown in the node zone', { cron: '0 8 * * *', timezone: 'Asia/Tokyo' }, 'Every day at 17:00 Asia/Tokyo'],
  ])('describes %s', (_name, data, description) => {
    const summary = summarizeDeploy(spec([node('s', 'schedule-trigger', data)]), 'UTC');
    expect(summary.schedules).toEqual([{ nodeId: 's', nodeName: 'Node s', description }]);
  });

  it('leaves out a schedule without a cron and keeps an unset portal slug as empty', () => {
    const summary = summarizeDeploy(
      spec([
        node('s', 'schedule-trigger', { cron: '   ' }),
        node('p1', 'portal-trigger', { slug: 'orders' }),
        node('p2', 'portal-trigger'),
        node('w', 'webhook-trigger'),
      ]),
      'UTC',
    );
    expect(summary).toEqual({ agents: 0, schedules: [], portalSlugs: ['orders', ''], webhooks: 1, subWorkflows: 0 });
  });

  it('reads a malformed spec as nothing to deploy', () => {
    expect(summarizeDeploy({ graph: { nodes: 'x' }, subWorkflows: [] }, 'UTC')).toEqual({
      agents: 0,
      schedules: [],
      portalSlugs: [],
      webhooks: 0,
      subWorkflows: 0,
    });
  });
});

describe('summarizeEgress', () => {
  const http = (id: string, url: string): Json => node(id, 'http-request', { url });

  it('collects the hosts of every spec and the providers, sorted and lower-cased, and names undeterminable urls', () => {
    const summary = summarizeEgress({
      specs: [
        spec([http('h1', 'https://API.Example.com/v1'), http('h2', '{{ input.url }}')]),
        spec([http('h3', 'https://b.example.org/x')]),
      ],
      connections: [],
      providers: ['anthropic', 'zelkor-cloud', 'ollama', 'lmstudio', 'bedrock'],
    });
    expect(summary.hosts).toEqual(['api.anthropic.com', 'api.example.com', 'b.example.org', 'openrouter.ai']);
    expect(summary.undeterminable).toEqual([
      { nodeId: 'h2', nodeName: 'Node h2', message: expect.stringContaining('is not statically determinable') as unknown as string },
    ]);
    expect(summary.capped).toBe(false);
  });

  it('keeps 200 of 250 distinct hosts and marks the list capped', () => {
    const nodes = Array.from({ length: 250 }, (_, i) => http(`h${i}`, `https://h${String(i).padStart(3, '0')}.example.com/`));
    const summary = summarizeEgress({ specs: [spec(nodes)], connections: [], providers: [] });
    expect(summary.hosts.length).toBe(200);
    expect(summary.hosts[0]).toBe('h000.example.com');
    expect(summary.hosts[199]).toBe('h199.example.com');
    expect(summary.capped).toBe(true);
  });

  it.each([
    ['openai', 'api.openai.com'],
    ['gemini', 'generativelanguage.googleapis.com'],
    ['zelkor-cloud', 'openrouter.ai'],
    ['ollama', null],
    ['bedrock', null],
    ['__proto__', null],
  ])('the API host of %s', (provider, host) => {
    expect(providerApiHost(provider)).toBe(host);
  });
});

describe('deploy blockers', () => {
  const clear: DeployBlockerState = {
    pushing: false,
    readOnly: false,
    hasWorkflowId: true,
    providerChosen: true,
    configured: true,
    provider: 'cloudflare',
    signedIn: false,
    preflightErrors: 0,
  };

  it.each([
    ['nothing in the way', {}, null, null, null],
    ['a push in flight (first match wins)', { pushing: true, readOnly: true }, 'pushing', 'A deploy is already in flight.', null],
    ['a version preview', { readOnly: true }, 'read-only', 'This is a read-only version preview. Restore it before deploying.', null],
    ['an unsaved tab', { hasWorkflowId: false }, 'unsaved-draft', 'Save this workflow to the library before deploying it.', 'save'],
    ['no provider', { providerChosen: false }, 'no-provider', 'No cloud provider is chosen yet.', 'settings'],
    ['not configured', { configured: false }, 'not-configured', 'Cloudflare (BYO) is not configured yet.', 'settings'],
    ['signed out of the managed cloud', { provider: 'zelkor' }, 'signed-out', 'Sign in to your Zelkor account to publish.', 'settings'],
    ['one preflight error', { preflightErrors: 1 }, 'validation-errors', '1 problem would stop this running on Cloudflare (BYO).', null],
    [
      'three preflight errors',
      { preflightErrors: 3 },
      'validation-errors',
      '3 problems would stop this running on Cloudflare (BYO).',
      null,
    ],
  ])('%s', (_name, change, reason, message, action) => {
    const state: DeployBlockerState = { ...clear, ...change };
    const found = deployBlockedReason(state);
    expect(found).toBe(reason);
    if (found === null) return;
    expect(deployBlockedMessage(found, 'Cloudflare (BYO)', state.preflightErrors)).toBe(message);
    expect(deployBlockedAction(found)).toBe(action);
  });

  it.each([
    [1, '1 problem would prevent this workflow from running on Cloudflare Worker.'],
    [2, '2 problems would prevent this workflow from running on Cloudflare Worker.'],
  ])('the push refusal for %i errors', (errors, message) => {
    expect(pushAbortMessage(errors, 'Cloudflare Worker')).toBe(message);
  });
});

describe('monitor messages and refused-push findings', () => {
  it.each([
    ['a run event', '{"type":"node-started","runId":"r1","nodeId":"n1"}', { type: 'node-started', runId: 'r1', nodeId: 'n1' }],
    ['monitor-synced', '{"type":"monitor-synced"}', null],
    ['an unknown type', '{"type":"drop-tables","runId":"r1"}', null],
    ['not JSON', 'hello', null],
    ['a JSON list', '[{"type":"run-started"}]', null],
    ['a type that is not a string', '{"type":1}', null],
    ['a binary frame', new ArrayBuffer(4), null],
  ])('%s', (_name, data, expected) => {
    expect(readMonitorMessage(data)).toEqual(expected);
  });

  it('keeps only findings with a severity and a text message', () => {
    const detail = {
      findings: [
        { severity: 'error', message: 'SQL is not available.', nodeId: 'n1', extra: '<b>' },
        { severity: 'fatal', message: 'x' },
        { severity: 'warning', message: { html: '<img>' } },
        'text',
        { severity: 'warning', message: 'Slow.', nodeName: 7 },
      ],
    };
    expect(readPushFindings(detail)).toEqual([
      { severity: 'error', message: 'SQL is not available.', nodeId: 'n1' },
      { severity: 'warning', message: 'Slow.' },
    ]);
    expect(readPushFindings({ findings: 'x' })).toBeNull();
    expect(readPushFindings(null)).toBeNull();
  });
});

describe('usageSince', () => {
  it.each([
    [0, 'cloudflare', undefined],
    [-5, 'cloudflare', undefined],
    [Number.NaN, 'aws', undefined],
    [Number.POSITIVE_INFINITY, 'cloudflare', undefined],
    [1767225600000, 'cloudflare', 1767225600000],
    [1767225600000, 'aws', '2026-01-01T00:00:00.000Z'],
  ])('%s on %s', (ms, provider, since) => {
    expect(usageSince(ms, provider)).toBe(since);
  });
});

describe('materializeDefaults', () => {
  const defaults = { provider: 'anthropic', model: 'claude-x', temperature: 0.7 };

  it('fills agents in every graph of a copy and refreshes each graph once', () => {
    const original = spec(
      [
        node('a1', 'agent', { provider: 'openai' }),
        node('a2', 'agent', { provider: 'openai', model: 'gpt', temperature: 0 }),
        node('h', 'http-request'),
      ],
      { s1: [node('a3', 'agent')] },
    ) as unknown as WorkflowSpec;
    const synced: WorkflowGraph[] = [];
    const result = materializeDefaults(original, defaults, (graph) => synced.push(graph));
    const data = (s: WorkflowSpec, id: string): unknown =>
      [s.graph, ...Object.values(s.subWorkflows ?? {}).map((sub) => sub.graph)].flatMap((g) => g.nodes).find((n) => n.id === id)?.data;
    expect(data(result, 'a1')).toEqual({ provider: 'anthropic', model: 'claude-x', temperature: 0.7 });
    expect(data(result, 'a2')).toEqual({ provider: 'openai', model: 'gpt', temperature: 0 });
    expect(data(result, 'a3')).toEqual({ provider: 'anthropic', model: 'claude-x', temperature: 0.7 });
    expect(data(result, 'h')).toEqual({});
    expect(data(original, 'a1')).toEqual({ provider: 'openai' });
    expect(synced).toEqual([result.graph, result.subWorkflows?.['s1'].graph]);
  });
});
