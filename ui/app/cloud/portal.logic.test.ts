import { describe, expect, it } from 'vitest';
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';
import {
  isOlderBuild,
  isValidFieldKey,
  isValidPortalSlug,
  mergePortalValidation,
  normalizeEmbedOrigin,
  portalAddress,
  portalBlocker,
  portalEmbedSnippet,
  portalHitsText,
  portalReachableNodes,
  portalRunPreview,
  portalTerminalNodes,
  readPortalRecord,
  readPortalRuns,
  readPortalValidation,
  resolvePortalResponder,
  slugify,
  validatePortal,
} from './portal.logic';

type Data = Record<string, unknown>;

function node(id: string, kind: string, data: Data = {}): WorkflowNode {
  const category = kind.endsWith('-trigger') ? 'trigger' : kind.endsWith('-tool') ? 'tool' : kind === 'agent' ? 'agent' : 'flow';
  return {
    id,
    name: `Step ${id}`,
    kind: kind as WorkflowNode['kind'],
    category,
    icon: '',
    position: { x: 0, y: 0 },
    ports: [
      { id: `${id}-p-in`, name: 'In', role: 'message-in' },
      { id: `${id}-p-out`, name: 'Out', role: 'message-out' },
    ],
    data,
  };
}

/** A graph from nodes and "a>b" hand-offs. */
function graph(nodes: WorkflowNode[], edges: string[]): WorkflowGraph {
  return {
    nodes,
    connections: edges.map((edge, i) => {
      const [from, to] = edge.split('>');
      return { id: `c${i}`, outputId: `${from}-p-out-out`, inputId: `${to}-p-in-in`, kind: 'handoff' };
    }),
  };
}

const trigger = (data: Data = {}) => node('t', 'portal-trigger', { mode: 'chat', access: 'public', ...data });
const codes = (findings: { code: string }[]) => findings.map((f) => f.code);

describe('portal addresses', () => {
  it.each([
    ['  Customer Support!  ', 'customer-support'],
    ['API', ''],
    ['a', ''],
    ['--Hello--World--', 'hello-world'],
    ['Ünïcode Café', 'n-code-caf'],
    [`${'a'.repeat(47)} b`, 'a'.repeat(47)],
    ['x'.repeat(49), 'x'.repeat(48)],
  ])('slugify(%j) is %j', (input, slug) => {
    expect(slugify(input)).toBe(slug);
  });

  it.each([
    ['ab', true],
    ['a'.repeat(48), true],
    ['a'.repeat(49), false],
    ['-ab', false],
    ['ab-', false],
    ['Ab', false],
    ['health', false],
    ['robots.txt', false],
    ['my-portal-2', true],
  ])('slug %j valid: %s', (slug, valid) => {
    expect(isValidPortalSlug(slug)).toBe(valid);
  });

  it.each([
    ['name', true],
    ['first_name2', true],
    ['2name', false],
    ['_x', false],
    ['a-b', false],
    ['', false],
  ])('field key %j valid: %s', (key, valid) => {
    expect(isValidFieldKey(key)).toBe(valid);
  });

  it.each([
    { provider: 'zelkor', portalDomain: 'chat.example.com', baseUrl: 'https://cloud.test', slug: 'help', url: 'https://cloud.test/p/help' },
    {
      provider: 'cloudflare',
      portalDomain: 'chat.example.com',
      baseUrl: 'https://w.dev',
      slug: 'help',
      url: 'https://chat.example.com/p/help',
    },
    { provider: 'cloudflare', portalDomain: '', baseUrl: 'https://w.dev', slug: 'help', url: 'https://w.dev/p/help' },
    { provider: 'cloudflare', portalDomain: '', baseUrl: '', slug: 'help', url: null },
    { provider: 'zelkor', portalDomain: '', baseUrl: 'https://cloud.test', slug: '', url: null },
  ])('portal address on $provider with "$portalDomain"', ({ url, ...options }) => {
    expect(portalAddress(options)).toBe(url);
  });
});

describe('the answering node', () => {
  const branches = graph(
    [trigger(), node('a', 'agent'), node('b', 'agent'), node('c', 'agent'), node('tool', 'http-tool')],
    ['t>a', 'a>b', 'a>c'],
  );

  it('terminal nodes leave out the trigger, tools and steps that hand off', () => {
    expect(portalTerminalNodes(branches).map((n) => n.id)).toEqual(['b', 'c']);
  });

  it.each([
    ['a chosen last step', branches, 'c', 'c'],
    ['a chosen middle step with two ends', branches, 'a', null],
    ['nothing chosen with two ends', branches, null, null],
    ['nothing chosen with one end', graph([trigger(), node('a', 'agent')], ['t>a']), null, 'a'],
    ['a chosen id that is gone, one end', graph([trigger(), node('a', 'agent')], ['t>a']), 'gone', 'a'],
  ])('%s', (_name, g, chosen, responder) => {
    expect(resolvePortalResponder(g, chosen)).toBe(responder);
  });

  it('reachable nodes follow hand-offs from the trigger only, in graph order', () => {
    const g = graph([node('x', 'agent'), trigger(), node('a', 'agent'), node('b', 'agent')], ['x>b', 't>a', 'a>t']);
    const t = g.nodes[1];
    expect(portalReachableNodes(g, t).map((n) => n.id)).toEqual(['t', 'a']);
  });
});

describe('validatePortal', () => {
  const connected = (data: Data = {}, extra: WorkflowNode[] = [], edges: string[] = []) =>
    graph([trigger(data), node('a', 'agent'), ...extra], ['t>a', ...edges]);

  it('without a trigger there is only the one error', () => {
    expect(validatePortal(graph([node('a', 'agent')], []))).toEqual({
      errors: [{ code: 'no-portal-trigger', message: 'Add a Portal trigger node to publish this workflow.' }],
      warnings: [],
      responderNodeId: null,
    });
  });

  it('a connected chat portal passes and names its responder', () => {
    expect(validatePortal(connected())).toEqual({ errors: [], warnings: [], responderNodeId: 'a' });
  });

  it.each([
    { name: 'an invalid slug', g: connected({ slug: 'Bad Slug' }), errors: ['invalid-slug'] },
    { name: 'a reserved slug', g: connected({ slug: 'api' }), errors: ['invalid-slug'] },
    { name: 'a taken slug', g: connected({ slug: 'help' }), taken: ['help'], errors: ['slug-taken'] },
    { name: 'an unconnected trigger', g: graph([trigger(), node('a', 'agent')], []), errors: ['portal-not-connected'] },
    { name: 'a form without fields', g: connected({ mode: 'form', fields: [] }), errors: ['form-without-fields'] },
    {
      name: 'a form with field problems',
      g: connected({
        mode: 'form',
        fields: [
          { key: 'name', label: 'Name', type: 'text' },
          { key: 'name', label: 'Again', type: 'text' },
          { key: '9lives', label: 'Bad', type: 'text' },
          { key: '9lives', label: ' ', type: 'select', options: [] },
        ],
      }),
      errors: ['duplicate-field-key', 'invalid-field-key', 'invalid-field-key', 'field-without-label', 'select-without-options'],
    },
    {
      name: 'a responder that hands off',
      g: connected({ responderNodeId: 'a' }, [node('b', 'agent')], ['a>b']),
      errors: ['responder-not-terminal'],
    },
    {
      name: 'embedding with a bad site and a key',
      g: connected({ embedEnabled: true, embedOrigins: ['not a site', ' '], access: 'token' }),
      errors: ['invalid-embed-origin'],
      warnings: ['embed-open-to-any-site', 'embed-with-access-key'],
    },
    { name: 'embedding with a trusted site', g: connected({ embedEnabled: true, embedOrigins: ['example.com'] }), errors: [] },
    {
      name: 'two ends and no choice',
      g: connected({}, [node('b', 'agent'), node('c', 'agent')], ['a>b', 'a>c']),
      warnings: ['ambiguous-responder'],
    },
    {
      name: 'a gate and a wait on the way',
      g: connected(
        { responderNodeId: 'w' },
        [node('g', 'approval-gate'), node('w', 'wait-event'), node('off', 'approval-gate')],
        ['a>g', 'g>w'],
      ),
      warnings: ['approval-gate-reachable', 'wait-event-reachable'],
    },
  ])('$name', ({ g, taken, errors = [], warnings = [] }) => {
    const result = validatePortal(g, { takenSlugs: taken });
    expect(codes(result.errors)).toEqual(errors);
    expect(codes(result.warnings)).toEqual(warnings);
  });

  it('findings carry the node they are about and the texts people read', () => {
    const result = validatePortal(
      connected(
        { slug: 'help', responderNodeId: 'a', embedEnabled: true, embedOrigins: ['bad site'] },
        [node('g', 'approval-gate')],
        ['a>g'],
      ),
      { takenSlugs: ['help'] },
    );
    expect(result.errors).toEqual([
      { code: 'slug-taken', message: 'The address "help" is already used by another published workflow.', nodeId: 't' },
      {
        code: 'responder-not-terminal',
        message: 'The responding node must be the last step of a branch. Pick a node with no outgoing handoff.',
        nodeId: 'a',
      },
      { code: 'invalid-embed-origin', message: '"bad site" is not a valid site address. Use the form https://example.com.', nodeId: 't' },
    ]);
    expect(result.warnings.find((w) => w.code === 'approval-gate-reachable')).toEqual({
      code: 'approval-gate-reachable',
      message: '"Step g" pauses for your review. Visitors will see "awaiting review" until you approve it from the studio.',
      nodeId: 'g',
    });
    const twoEnds = validatePortal(connected({}, [node('b', 'agent'), node('c', 'agent')], ['a>b', 'a>c']));
    expect(twoEnds.warnings[0].message).toBe(
      'This workflow ends in 2 places. Choose which one answers the visitor, or they will only see the combined result at the end.',
    );
  });

  it('merges only the worker\'s "slug-taken" errors, once', () => {
    const local = validatePortal(connected({ slug: 'help' }));
    const taken = { code: 'slug-taken', message: 'The address "help" is already used by another published workflow.', nodeId: 't' };
    const remote = { errors: [taken, { code: 'other', message: 'ignored' }], warnings: [], responderNodeId: null };
    expect(mergePortalValidation(local, remote)?.errors).toEqual([taken]);
    const already = validatePortal(connected({ slug: 'help' }), { takenSlugs: ['help'] });
    expect(mergePortalValidation(already, remote)?.errors).toEqual([taken]);
    expect(mergePortalValidation(null, remote)).toBeNull();
  });
});

describe('allowed sites', () => {
  it.each([
    ['example.com', 'https://example.com'],
    ['  https://shop.example.com/path?q=1  ', 'https://shop.example.com'],
    ['http://localhost:8080', 'http://localhost:8080'],
    ['', ''],
    ['ftp://example.com', ''],
    ['exa mple.com', ''],
    ['-bad.example.com', ''],
    ['javascript:alert(1)', ''],
    ['https://user:pw@example.com', ''],
  ])('%j gives %j', (entry, origin) => {
    expect(normalizeEmbedOrigin(entry)).toBe(origin);
  });
});

describe('isOlderBuild', () => {
  it.each([
    ['1.0.0-beta.6', '1.0.0-beta.7', true],
    ['1.0.0-beta.7', '1.0.0-beta.7', false],
    ['1.0.0', '1.0.0-beta.7', false],
    ['1.0.0-beta.7', '1.0.0', true],
    ['0.9.9', '1.0.0', true],
    ['1.2.0', '1.10.0', true],
    ['2.0.0', '1.99.99', false],
    ['dev', '1.0.0', false],
    ['1.0', '1.0.0', false],
  ])('%s older than %s: %s', (a, b, older) => {
    expect(isOlderBuild(a, b)).toBe(older);
  });
});

describe('blockers', () => {
  const ready = { provider: 'cloudflare', configured: true, readOnly: false, workflowId: 'wf', errors: 0 };
  it.each([
    [{}, null],
    [{ provider: null, configured: false }, 'no-provider'],
    [{ configured: false, readOnly: true }, 'no-worker-url'],
    [{ readOnly: true, workflowId: null }, 'read-only'],
    [{ workflowId: '', errors: 2 }, 'unsaved'],
    [{ errors: 1 }, 'invalid'],
  ])('%j blocks with %s', (change, blocker) => {
    expect(portalBlocker({ ...ready, ...change })).toBe(blocker);
  });
});

describe('what the worker sends', () => {
  it('reads a record leniently and never takes a key value', () => {
    const record = readPortalRecord({
      slug: 'help',
      access: 'token',
      tokens: [{ id: 'k1', label: 'Zapier', createdAt: '2026-01-01T00:00:00Z', secret: 'zpk_live' }, { label: 'no id' }],
      embedEnabled: 'yes',
      embedOrigins: ['https://a.example', 3],
      hits: 'many',
    });
    expect(record).toEqual({
      slug: 'help',
      access: 'token',
      tokens: [{ id: 'k1', label: 'Zapier', createdAt: '2026-01-01T00:00:00Z' }],
      embedEnabled: false,
      embedOrigins: ['https://a.example'],
      embedLabel: '',
      hits: 0,
      lastHitAt: null,
    });
    expect([readPortalRecord(null), readPortalRecord({ slug: '' }), readPortalRecord(['help'])]).toEqual([null, null, null]);
  });

  it('keeps only findings with a text code and message from the worker', () => {
    expect(
      readPortalValidation({
        errors: [
          { code: 'slug-taken', message: 'Taken.', nodeId: 't', html: '<img>' },
          { code: 7, message: 'x' },
          { message: 'no code' },
          'text',
        ],
        warnings: 'nope',
      }),
    ).toEqual({ errors: [{ code: 'slug-taken', message: 'Taken.', nodeId: 't' }], warnings: [], responderNodeId: null });
    expect(readPortalValidation('junk')).toBeNull();
  });

  it('reads runs with a known status only', () => {
    expect(
      readPortalRuns([
        { id: 'r1', status: 'completed', input: '{"message":"hi"}', startedAt: '2026-01-01T00:00:00Z' },
        { id: 'r2', status: 'exploded' },
        { status: 'failed' },
      ]),
    ).toEqual([{ id: 'r1', status: 'completed', input: '{"message":"hi"}', startedAt: '2026-01-01T00:00:00Z' }]);
  });

  it.each([
    ['{"message":"  Where is my order?  "}', 'Where is my order?'],
    ['{"message":"  "}', '{"message":"  "}'],
    ['  plain words ', 'plain words'],
    ['', '(no message)'],
    ['{"other":1}', '{"other":1}'],
  ])('run preview of %j', (input, preview) => {
    expect(portalRunPreview(input)).toBe(preview);
  });

  it.each([
    [1, null, '1 message since publishing'],
    [0, null, '0 messages since publishing'],
    [5, 'Jan 2, 10:00', '5 messages since publishing · last Jan 2, 10:00'],
  ])('traffic of %i', (hits, last, line) => {
    expect(portalHitsText(hits, last)).toBe(line);
  });
});

describe('the embed snippet', () => {
  it('names the script at the portal origin, the slug and the trimmed label', () => {
    expect(portalEmbedSnippet('https://chat.example.com/p/help', 'help', '  Chat with us ')).toBe(
      '<script src="https://chat.example.com/portal-embed.js" data-slug="help" data-label="Chat with us" defer></script>',
    );
    expect(portalEmbedSnippet('https://chat.example.com/p/help', 'help', '  ')).toBe(
      '<script src="https://chat.example.com/portal-embed.js" data-slug="help" defer></script>',
    );
  });

  it('a label from an imported workflow cannot leave its attribute', () => {
    const snippet = portalEmbedSnippet('https://w.dev/p/x', 'x', 'a" onload="x');
    expect(snippet).toBe('<script src="https://w.dev/portal-embed.js" data-slug="x" data-label="a&quot; onload=&quot;x" defer></script>');
    const parsed = new DOMParser().parseFromString(snippet, 'text/html').querySelector('script');
    expect(parsed?.getAttribute('data-label')).toBe('a" onload="x');
    expect(parsed?.hasAttribute('onload')).toBe(false);
    expect(portalEmbedSnippet('https://w.dev/p/x', 'x', '</script><b>')).not.toContain('</script><b>');
  });
});
