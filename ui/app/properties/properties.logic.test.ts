import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BROWSER_PROFILE, CLOUDFLARE_WORKER_PROFILE, DESKTOP_PROFILE, type CapabilityFinding } from '../cloud/logic';
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';
import {
  DelayedExpressionCheck,
  EXPRESSION_CHECK_MS,
  LatestListRefresh,
  deployFindingsOf,
  expressionIssue,
  expressionIssueText,
  nodeFindingsOf,
  timeoutMinutesFrom,
  withRemedy,
} from './properties.logic';
import { PROPERTY_SECTIONS, sectionsFor } from './property-sections.logic';

describe('workflow time-out', () => {
  it.each([
    [2.6, 3],
    [2.4, 2],
    [1, 1],
    [0.4, undefined],
    [0, undefined],
    [-1, undefined],
    [null, undefined],
    [undefined, undefined],
    [Number.NaN, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    ['5', undefined],
  ])('%s is stored as %s', (typed, stored) => {
    expect(timeoutMinutesFrom(typed)).toBe(stored);
  });
});

const node = (id: string, kind: string, data: Record<string, unknown> = {}): WorkflowNode =>
  ({ id, name: id, kind, category: 'tool', icon: '', position: { x: 0, y: 0 }, ports: [], data }) as WorkflowNode;
const graph: WorkflowGraph = {
  nodes: [node('mail', 'mcp-tool', { presetId: 'email' }), node('jira', 'mcp-tool', { presetId: 'jira' }), node('q', 'sql-query')],
  connections: [],
};
const finding = (message: string, nodeId?: string, severity: 'error' | 'warning' = 'error'): CapabilityFinding => ({
  severity,
  message,
  ...(nodeId ? { nodeId } : {}),
});

describe('deploy findings', () => {
  const deployOnly = [
    finding('Needs stdio.', 'mail'),
    finding('Needs stdio too.', 'jira'),
    finding('Shared.', 'q'),
    finding('Workflow-wide.'),
  ];
  const check = vi.fn(() => deployOnly);

  it.each([
    ['no deploy target', DESKTOP_PROFILE, null],
    ['the deploy target is the runtime itself', DESKTOP_PROFILE, DESKTOP_PROFILE],
  ])('%s: none, and the deploy check is not run', (_, host, deploy) => {
    check.mockClear();
    expect(deployFindingsOf(check, host, deploy, [], graph)).toEqual([]);
    expect(check).not.toHaveBeenCalled();
  });

  it('drops messages the local check gave (on any node), turns the rest into deploy-only warnings with the swap hint', () => {
    const local = [finding('Shared.', 'other', 'warning')];
    const result = deployFindingsOf(check, BROWSER_PROFILE, CLOUDFLARE_WORKER_PROFILE, local, graph);
    expect(check).toHaveBeenCalledWith(CLOUDFLARE_WORKER_PROFILE);
    expect(result).toEqual([
      {
        severity: 'warning',
        deployOnly: true,
        nodeId: 'mail',
        message: 'Needs stdio. Swap it for the remote "Email (send-only)" server, listed under Remote MCP in the palette.',
      },
      // The Jira preset's remote twin signs in with OAuth, which a deployed worker cannot do.
      { severity: 'warning', deployOnly: true, nodeId: 'jira', message: 'Needs stdio too.' },
      { severity: 'warning', deployOnly: true, message: 'Workflow-wide.' },
    ]);
  });

  it.each([
    ['no node', finding('X.'), 'X.'],
    ['a node not in the graph', finding('X.', 'gone'), 'X.'],
    ['a node without a preset', finding('X.', 'q'), 'X.'],
    [
      'a preset with a bearer-key twin',
      finding('X.', 'mail'),
      'X. Swap it for the remote "Email (send-only)" server, listed under Remote MCP in the palette.',
    ],
    ['a preset whose twin uses OAuth', finding('X.', 'jira'), 'X.'],
  ])('remedy for %s', (_, f, message) => {
    expect(withRemedy(f, graph)).toBe(message);
  });

  it('a node lists its local findings, then its deploy ones', () => {
    const local = [finding('L1.', 'a'), finding('L2.', 'b')];
    const deploy = [{ ...finding('D1.', 'a', 'warning'), deployOnly: true }];
    expect(nodeFindingsOf(local, deploy, 'a').map((f) => f.message)).toEqual(['L1.', 'D1.']);
    expect(nodeFindingsOf(local, deploy, 'c')).toEqual([]);
  });
});

describe('connection summary refresh', () => {
  /** A source whose answers the test releases one by one. */
  function source() {
    const calls: { resolve: (v: string[]) => void; reject: (e: unknown) => void }[] = [];
    const read = () => new Promise<string[]>((resolve, reject) => calls.push({ resolve, reject }));
    return { calls, read };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('keeps one request out; changes meanwhile ask once more after it, and only that newer answer is kept', async () => {
    const { calls, read } = source();
    const kept: (readonly string[])[] = [];
    const refresh = new LatestListRefresh(read, (list) => kept.push(list));
    refresh.request();
    refresh.request();
    refresh.request();
    expect(calls).toHaveLength(1);
    calls[0].resolve(['old']);
    await settle();
    // The slow first answer is stale: a newer change was waiting.
    expect(kept).toEqual([]);
    expect(calls).toHaveLength(2);
    calls[1].resolve(['new']);
    await settle();
    expect(kept).toEqual([['new']]);
    expect(refresh.busy).toBe(false);
  });

  it('a failed request counts as an empty list; the next change asks again', async () => {
    const { calls, read } = source();
    const kept: (readonly string[])[] = [];
    const refresh = new LatestListRefresh(read, (list) => kept.push(list));
    refresh.request();
    calls[0].reject(new Error('keychain locked'));
    await settle();
    expect(kept).toEqual([[]]);
    refresh.request();
    calls[1].resolve(['a']);
    await settle();
    expect(kept).toEqual([[], ['a']]);
  });
});

describe('expression issues', () => {
  it.each([
    ['a valid expression', '$.a + 1', false, null],
    ['blank where blank means none', '   ', true, null],
  ])('%s: no issue', (_, text, mayBeEmpty, issue) => {
    expect(expressionIssue(text, mayBeEmpty)).toBe(issue);
  });

  it('an invalid expression gives its message and, when known, its position', () => {
    const issue = expressionIssue('$.a +');
    expect(issue?.message).toBeTruthy();
    expect(expressionIssue('', false)).not.toBeNull();
    expect(expressionIssueText({ message: 'Unexpected end', position: 5 })).toBe('Unexpected end (position 5)');
    expect(expressionIssueText({ message: 'Bad' })).toBe('Bad');
  });
});

describe('delayed expression check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('three keystrokes within 300 ms give one check, of the last text', () => {
    const changes: Record<string, unknown>[] = [];
    const check = new DelayedExpressionCheck((issues) => changes.push(issues));
    check.schedule('transform:0', '$.a +');
    vi.advanceTimersByTime(100);
    check.schedule('transform:0', '$.a + ');
    vi.advanceTimersByTime(100);
    check.schedule('transform:0', '$.a + 1');
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS - 1);
    expect(changes).toEqual([]);
    vi.advanceTimersByTime(1);
    // The last text is valid, and nothing was shown before: the map is not replaced.
    expect(changes).toEqual([]);
    check.schedule('transform:0', '$.a +');
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    expect(changes).toHaveLength(1);
    expect(Object.keys(check.issues)).toEqual(['transform:0']);
  });

  it('keys are independent; a valid text removes its key; reset cancels timers and clears issues', () => {
    const check = new DelayedExpressionCheck();
    check.schedule('metric:0', '(');
    check.schedule('metric:1', '(');
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    expect(Object.keys(check.issues).sort()).toEqual(['metric:0', 'metric:1']);
    check.schedule('metric:0', '1');
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    expect(Object.keys(check.issues)).toEqual(['metric:1']);
    check.schedule('metric:1', '1');
    check.reset();
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS * 2);
    expect(check.issues).toEqual({});
  });

  it('a blank text in a field that may be empty has no issue', () => {
    const check = new DelayedExpressionCheck();
    check.schedule('metric:0', '  ', true);
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    expect(check.issues).toEqual({});
  });
});

describe('node form sections', () => {
  it.each([
    ['http-request', ['connection', 'http-request', 'fixtures', 'retry', 'on-error']],
    ['notify', ['connection', 'notification', 'delivery', 'retry', 'on-error']],
    ['router', ['decision', 'port-list']],
    ['approval-gate', ['approval-message', 'decision']],
    ['portal-trigger', ['portal', 'decision']],
    ['decide', ['decision', 'fixtures', 'retry', 'on-error']],
    ['render-document', ['delivery', 'on-error']],
    ['state-list', ['delivery']],
    ['agent', []],
    ['manual-trigger', []],
    ['web-search-tool', []],
    ['error-handler', []],
  ])('%s shows %j', (kind, ids) => {
    expect(sectionsFor(kind).map((s) => s.id)).toEqual(ids);
  });

  it('the table holds every section once, in its one order', () => {
    expect(new Set(PROPERTY_SECTIONS.map((s) => s.id)).size).toBe(PROPERTY_SECTIONS.length);
    expect(PROPERTY_SECTIONS.findIndex((s) => s.id === 'decision')).toBe(6);
    expect(PROPERTY_SECTIONS.findIndex((s) => s.id === 'delivery')).toBe(20);
  });
});
