import { describe, expect, it } from 'vitest';
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';
import { isValidPortalSlug, portalAddress, portalTerminalNodes, slugify } from './portal.logic';

const node = (id: string, kind: string, category: string, outs: string[] = []): WorkflowNode =>
  ({
    id,
    kind,
    category,
    name: id,
    position: { x: 0, y: 0 },
    ports: [{ id: `${id}-in`, name: 'In', role: 'message-in' }, ...outs.map((p) => ({ id: p, name: p, role: 'message-out' }))],
    data: {},
  }) as unknown as WorkflowNode;

describe('portal slugs', () => {
  it.each([
    ['  Customer Support!  ', 'customer-support'],
    ['API', ''],
    ['x', ''],
    ['favicon.ico', 'favicon-ico'],
    [`${'ab-'.repeat(16)}c`, 'ab-'.repeat(15) + 'ab'],
    ['---', ''],
    ['Über Café 2', 'ber-caf-2'],
  ])('slugify(%j) is %j', (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });

  it('a 49-character slug is invalid and is cut to 48 without a trailing dash', () => {
    const long = `${'a'.repeat(47)}-b`;
    expect(long).toHaveLength(49);
    expect(isValidPortalSlug(long)).toBe(false);
    expect(slugify(long)).toBe('a'.repeat(47));
  });

  it.each([
    ['ok', true],
    ['health', false],
    ['-ok', false],
    ['a', false],
    ['Ok', false],
  ])('%j is valid: %s', (slug, valid) => {
    expect(isValidPortalSlug(slug)).toBe(valid);
  });
});

describe('portal terminal nodes', () => {
  it('keeps nodes that hand off nowhere, leaving out the trigger and tools', () => {
    const graph: WorkflowGraph = {
      nodes: [
        node('trig', 'portal-trigger', 'trigger', ['trig-o']),
        node('a', 'agent', 'agent', ['a-o']),
        node('b', 'agent', 'agent', ['b-o']),
        node('search', 'web-search', 'tool'),
        node('c', 'agent', 'agent', ['c-o']),
      ],
      connections: [
        { id: '1', outputId: 'trig-o-out', inputId: 'a-in-in', kind: 'handoff' },
        { id: '2', outputId: 'a-o-out', inputId: 'b-in-in', kind: 'handoff' },
        { id: '3', outputId: 'c-o-out', inputId: 'search-in', kind: 'tool-link' },
      ],
    };
    expect(portalTerminalNodes(graph).map((n) => n.id)).toEqual(['b', 'c']);
  });
});

describe('portal address', () => {
  it.each([
    ['', 'cloudflare', '', 'https://w.test', null],
    ['desk', 'cloudflare', 'help.acme.test', 'https://w.test', 'https://help.acme.test/p/desk'],
    ['desk', 'zelkor', 'help.acme.test', 'https://cloud.test/', 'https://cloud.test/p/desk'],
    ['desk', 'cloudflare', '', 'https://w.test/', 'https://w.test/p/desk'],
    ['desk', null, '', '', null],
    ['desk', 'aws', '', 'https://api.example/prod', null],
  ])('slug %j on %s (domain %j, base %j) is %j', (slug, provider, domain, base, url) => {
    expect(portalAddress({ slug, provider, portalDomain: domain, baseUrl: base })).toBe(url);
  });
});
