import { describe, expect, it } from 'vitest';
import {
  DEFAULT_POLL_TIMING,
  NOTIFICATION_FEED_LIMIT,
  actionHint,
  answerNotifications,
  backoffDelay,
  badgeLabel,
  bellTooltip,
  clipNotificationDetail,
  deploymentNotifications,
  fnv1a32Hex,
  hasGatePayload,
  joinPendingActions,
  localRunNotification,
  mergeFeed,
  nextMuted,
  notificationId,
  orphanNotification,
  pendingOfAnswer,
  proposalNotification,
  readAtKey,
  readNotificationAnswer,
  recentNotifications,
  type AppNotification,
  type LocalGates,
  type NotificationDeployment,
  type PendingAction,
} from './notifications.logic';

const local = (runId: string, at: number, status = 'completed'): AppNotification =>
  localRunNotification({ runId, status, source: 'manual', workflowId: 'wf', workflowName: 'Flow', endedAt: at }) as AppNotification;

const deployment = (changes: Partial<NotificationDeployment> = {}): NotificationDeployment => ({
  workflowId: 'wf-1',
  workflowName: 'Nightly',
  runs: [],
  issues: [],
  pending: [],
  ...changes,
});

describe('feed items of local runs', () => {
  it.each([
    { status: 'failed', error: 'boom', kind: 'local-run-failed', tone: 'error', title: '"Flow" failed', detail: 'boom' },
    { status: 'stopped', error: 'ignored', kind: 'local-run-stopped', tone: 'warning', title: '"Flow" was stopped', detail: undefined },
    { status: 'completed', error: 'ignored', kind: 'local-run-completed', tone: 'success', title: '"Flow" finished', detail: undefined },
    { status: 'odd', error: undefined, kind: 'local-run-completed', tone: 'success', title: '"Flow" finished', detail: undefined },
    { status: 'failed', error: '  \n\t ', kind: 'local-run-failed', tone: 'error', title: '"Flow" failed', detail: undefined },
  ])('status $status gives $kind', ({ status, error, kind, tone, title, detail }) => {
    const built = localRunNotification({
      runId: 'r1',
      status,
      source: 'manual',
      workflowId: 'wf',
      workflowName: 'Flow',
      endedAt: 5,
      error,
    });
    expect(built).toEqual({
      id: `wf:r1:${kind}`,
      kind,
      origin: 'local',
      tone,
      icon: expect.any(String),
      title,
      ...(detail !== undefined ? { detail } : {}),
      at: 5,
      workflowId: 'wf',
      workflowName: 'Flow',
      runId: 'r1',
    });
  });

  it('gives nothing for an evaluation run, and keys a draft as "draft"', () => {
    for (const status of ['failed', 'completed', 'stopped'])
      expect(localRunNotification({ runId: 'r', status, source: 'eval', workflowId: 'wf', workflowName: 'F', endedAt: 1 })).toBeNull();
    expect(
      localRunNotification({ runId: 'r', status: 'failed', source: 'manual', workflowId: null, workflowName: 'U', endedAt: 1 })?.id,
    ).toBe('draft:r:local-run-failed');
  });
});

describe('detail text', () => {
  it.each([
    { label: 'none', input: undefined, out: undefined },
    { label: 'blank', input: ' \n ', out: undefined },
    { label: 'folded', input: '  a \n\n  b\tc ', out: 'a b c' },
    { label: 'exactly 160', input: 'x'.repeat(160), out: 'x'.repeat(160) },
    { label: '500 characters', input: 'y'.repeat(500), out: `${'y'.repeat(160)}…` },
    { label: 'a blank at the cut', input: `${'x'.repeat(160)}   z`, out: `${'x'.repeat(160)}…` },
    { label: 'trailing blanks after 160', input: `${'x'.repeat(160)} \n `, out: 'x'.repeat(160) },
    { label: 'characters, not code units', input: '😀'.repeat(170), out: `${'😀'.repeat(160)}…` },
    { label: 'every kind of blank', input: '\u00a0a\u2003\u3000b\ufeff', out: 'a b' },
  ])('$label', ({ input, out }) => {
    expect(clipNotificationDetail(input)).toBe(out);
  });
});

describe('items of a deployment', () => {
  it.each([
    { status: 'failed', source: 'schedule', title: 'Scheduled run of "Nightly" failed', kind: 'deployed-run-failed' },
    { status: 'failed', source: 'manual', title: '"Nightly" failed in the cloud', kind: 'deployed-run-failed' },
    { status: 'failed', source: 'eval', title: null, kind: null },
    { status: 'completed', source: 'schedule', title: 'Scheduled run of "Nightly" finished', kind: 'deployed-run-completed' },
    { status: 'completed', source: 'webhook', title: '"Nightly" finished in the cloud', kind: 'deployed-run-completed' },
    { status: 'completed', source: 'manual', title: null, kind: null },
    { status: 'completed', source: 'eval', title: null, kind: null },
    { status: 'stopped', source: 'webhook', title: '"Nightly" was stopped in the cloud', kind: 'deployed-run-stopped' },
    { status: 'stopped', source: 'schedule', title: '"Nightly" was stopped in the cloud', kind: 'deployed-run-stopped' },
    { status: 'stopped', source: 'manual', title: null, kind: null },
  ])('$status run of source $source', ({ status, source, title, kind }) => {
    const items = deploymentNotifications(deployment({ runs: [{ runId: 'r9', status, source, error: 'bad  key', endedAt: 77 }] }), 1000);
    if (title === null) {
      expect(items).toEqual([]);
      return;
    }
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ kind, title, origin: 'deployed', at: 77, runId: 'r9', id: `wf-1:r9:${kind}` });
    expect(items[0].detail).toBe(kind === 'deployed-run-failed' ? 'bad key' : undefined);
  });

  it('lists runs in order, then one item per issue keyed by its text, at the poll time', () => {
    const items = deploymentNotifications(
      deployment({
        runs: [
          { runId: 'a', status: 'failed', source: 'schedule', endedAt: 3 },
          { runId: 'b', status: 'completed', source: 'schedule', endedAt: 4 },
        ],
        issues: ['Secret OPENAI is missing'],
      }),
      900,
    );
    expect(items.map((n) => n.id)).toEqual([
      'wf-1:a:deployed-run-failed',
      'wf-1:b:deployed-run-completed',
      `wf-1:issue-${fnv1a32Hex('Secret OPENAI is missing')}:deployment-issue`,
    ]);
    expect(items[2]).toMatchObject({ title: '"Nightly" needs attention', detail: 'Secret OPENAI is missing', at: 900 });
  });

  it('hashes the UTF-8 bytes', () => {
    expect(fnv1a32Hex('')).toBe('811c9dc5');
    expect(fnv1a32Hex('a')).toBe('e40c292c');
    expect(fnv1a32Hex('é')).not.toBe(fnv1a32Hex('e'));
    // Two-, three- and four-byte characters hash as their UTF-8 bytes.
    const utf8 = (text: string) => {
      let hash = 2166136261;
      for (const byte of new TextEncoder().encode(text)) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
      return hash.toString(16).padStart(8, '0');
    };
    for (const text of ['é', 'Größe €', '😀 ok', 'lone \ud800 half']) expect(fnv1a32Hex(text)).toBe(utf8(text));
  });
});

describe('proposal and orphan items', () => {
  it.each([
    { status: 'published', reason: null, at: 0, kind: 'proposal-published', detail: 'It is now the deployed workflow.', time: 50 },
    {
      status: 'rejected',
      reason: '   ',
      at: 12,
      kind: 'proposal-rejected',
      detail: 'No reason was given. Ask a builder what to change.',
      time: 12,
    },
    { status: 'declined', reason: 'Too  costly', at: -4, kind: 'proposal-rejected', detail: 'Too costly', time: 50 },
  ])('$status with reason $reason', ({ status, reason, at, kind, detail, time }) => {
    const built = proposalNotification({ proposalId: 'p1', workflowId: 'wf', status, reason, at, workflowName: 'Flow', now: 50 });
    expect(built).toMatchObject({ id: `wf:p1:${kind}`, kind, origin: 'deployed', detail, at: time });
    expect(built.runId).toBeUndefined();
  });

  it('builds the orphan item', () => {
    expect(orphanNotification({ workflowId: 'w', workflowName: 'Old', now: 9 })).toMatchObject({
      id: 'w:orphan:orphan-deployment',
      title: '"Old" is deployed but not in your library',
      detail: 'It is still running and still spending credits. Restore it or remove it.',
      at: 9,
    });
  });
});

describe('feed merge', () => {
  it('keeps the first time of a re-delivered id while taking its new title and detail', () => {
    const first = local('r1', 100, 'failed');
    const again = {
      ...localRunNotification({
        runId: 'r1',
        status: 'failed',
        source: 'manual',
        workflowId: 'wf',
        workflowName: 'Renamed',
        endedAt: 900,
        error: 'new',
      })!,
    };
    const merged = mergeFeed([first], [again], [])!;
    expect(merged).toHaveLength(1);
    expect(merged[0]).toMatchObject({ at: 100, title: '"Renamed" failed', detail: 'new' });
  });

  it('gives one item for an issue reported by two polls, with the first poll time', () => {
    const d = deployment({ issues: ['Quota reached'] });
    const once = mergeFeed([], deploymentNotifications(d, 1_000), [])!;
    const twice = mergeFeed(once, deploymentNotifications(d, 2_000), [])!;
    expect(twice.map((n) => n.at)).toEqual([1_000]);
  });

  it('sorts newest first and keeps ties in merged order', () => {
    const merged = mergeFeed([local('a', 5)], [local('b', 7), local('c', 5), local('d', 9)], [])!;
    expect(merged.map((n) => n.runId)).toEqual(['d', 'b', 'a', 'c']);
  });

  it('holds at most the limit: a newer item drops the oldest, an older one changes nothing', () => {
    const full = Array.from({ length: NOTIFICATION_FEED_LIMIT }, (_, i) => local(`r${i}`, 1_000 + i)).reverse();
    const newer = mergeFeed(full, [local('new', 5_000)], [])!;
    expect(newer).toHaveLength(NOTIFICATION_FEED_LIMIT);
    expect(newer[0].runId).toBe('new');
    expect(newer.some((n) => n.runId === 'r0')).toBe(false);
    const older = mergeFeed(full, [local('old', 1)], [])!;
    expect(older.map((n) => n.id)).toEqual(full.map((n) => n.id));
  });

  it('keeps the merged order among items tied at the cut', () => {
    const full = Array.from({ length: NOTIFICATION_FEED_LIMIT - 2 }, (_, i) => local(`r${i}`, 1_000 + i)).reverse();
    const tied = ['t1', 't2', 't3', 't4'].map((id) => local(id, 500));
    const merged = mergeFeed(full, [local('late', 400), ...tied], [])!;
    expect(merged).toHaveLength(NOTIFICATION_FEED_LIMIT);
    expect(merged.slice(-3).map((n) => n.runId)).toEqual(['r0', 't1', 't2']);
  });

  it('drops muted kinds and reports an untouched feed as null', () => {
    expect(mergeFeed([], [local('a', 1)], ['local-run-completed'])).toBeNull();
    expect(mergeFeed([], [local('a', 1), local('b', 2, 'failed')], ['local-run-completed'])!.map((n) => n.runId)).toEqual(['b']);
  });
});

describe('muting and read markers', () => {
  it.each([
    { label: 'a kind that cannot be muted', muted: [], kind: 'local-run-failed', on: true, out: null },
    {
      label: 'mute appends',
      muted: ['orphan-deployment'],
      kind: 'local-run-completed',
      on: true,
      out: ['orphan-deployment', 'local-run-completed'],
    },
    {
      label: 'mute again moves it last',
      muted: ['local-run-completed', 'orphan-deployment'],
      kind: 'local-run-completed',
      on: true,
      out: ['orphan-deployment', 'local-run-completed'],
    },
    { label: 'unmute removes', muted: ['local-run-completed'], kind: 'local-run-completed', on: false, out: [] },
    { label: 'unmute works for any kind', muted: ['local-run-failed'], kind: 'local-run-failed', on: false, out: [] },
  ])('$label', ({ muted, kind, on, out }) => {
    expect(nextMuted(muted, kind, on)).toEqual(out);
  });

  it('stores a marker per owner', () => {
    expect([readAtKey(null), readAtKey('org-7')]).toEqual(['notificationsReadAt', 'notificationsReadAt.org-7']);
  });
});

describe('the cloud answer', () => {
  const full = {
    at: 5,
    unreachable: ['wf-x', 7, 'wf-y'],
    truncated: true,
    deployments: [
      {
        workflowId: 'wf-1',
        workflowName: 'Nightly',
        runs: [{ runId: 'r1', status: 'failed', source: 'schedule', error: 'timeout', endedAt: 10 }],
        issues: ['Missing secret', 3],
        pending: [
          { kind: 'approval', id: 'g2', nodeId: 'n', nodeName: 'Gate', message: 'Ship?', runId: 'r2', since: 30 },
          { kind: 'approval', id: 'g1', nodeId: 'n', nodeName: 'Gate', message: 'Ship?', hasPayload: true, runId: 'r3', since: 20 },
          { kind: 'nonsense', id: 'g3' },
        ],
      },
    ],
    proposals: [
      { proposalId: 'p1', workflowId: 'wf-1', status: 'published', at: 40 },
      { proposalId: 'p2', workflowId: 'wf-gone', status: 'rejected', reason: 'No' },
      { workflowId: 'wf-1', status: 'published' },
    ],
  };

  it('reads a full answer into items, rows and notes', () => {
    const answer = readNotificationAnswer(full)!;
    expect(answer.unreachable).toEqual(['wf-x', 'wf-y']);
    expect(answer.truncated).toBe(true);
    const items = answerNotifications(answer, 99);
    expect(items.map((n) => [n.kind, n.title])).toEqual([
      ['deployed-run-failed', 'Scheduled run of "Nightly" failed'],
      ['deployment-issue', '"Nightly" needs attention'],
      ['proposal-published', 'Your change to "Nightly" was published'],
      ['proposal-rejected', 'Your change to "wf-gone" was not accepted'],
    ]);
    expect(pendingOfAnswer(answer).map((p) => [p.id, p.resolvableInline, p.origin, p.workflowName])).toEqual([
      ['g1', false, 'deployed', 'Nightly'],
      ['g2', true, 'deployed', 'Nightly'],
    ]);
  });

  it.each([
    { label: 'not an object', value: 'x', readable: false },
    { label: 'a deployment without pending', value: { deployments: [{ workflowId: 'w', runs: [], issues: [] }] }, readable: false },
    {
      label: 'a deployment with runs as text',
      value: { deployments: [{ workflowId: 'w', runs: 'x', issues: [], pending: [] }] },
      readable: false,
    },
    { label: 'no lists at all', value: {}, readable: true },
  ])('$label is readable: $readable', ({ value, readable }) => {
    expect(readNotificationAnswer(value) !== null).toBe(readable);
  });

  it('clears the notes when a later answer lacks them', () => {
    expect(readNotificationAnswer({ truncated: 'yes' })).toMatchObject({ truncated: false, unreachable: [] });
  });
});

describe('poll back-off', () => {
  it('waits 30, 60, 120, 240 s, then 300 s for every further failure', () => {
    expect([1, 2, 3, 4, 5, 6, 40].map((n) => backoffDelay(DEFAULT_POLL_TIMING, n) / 1000)).toEqual([30, 60, 120, 240, 300, 300, 300]);
  });
});

describe('rows waiting for the user', () => {
  const gates = (changes: Partial<LocalGates> = {}): LocalGates => ({ approvals: [], questions: [], waits: [], ...changes });
  const doc = { workflowId: 'wf-1', workflowName: 'Nightly' };
  const cloudRow = (id: string, since: number): PendingAction => ({
    kind: 'approval',
    id,
    nodeId: 'n',
    nodeName: 'Gate',
    message: 'Ship?',
    hasPayload: false,
    runId: 'r',
    since,
    origin: 'deployed',
    workflowId: 'wf-1',
    workflowName: 'Nightly',
    resolvableInline: true,
  });

  it.each([
    { payload: '', present: false },
    { payload: '  {} ', present: false },
    { payload: 'null', present: false },
    { payload: '""', present: false },
    { payload: '{"a":1}', present: true },
    { payload: 'text', present: true },
  ])('payload $payload counts: $present', ({ payload, present }) => {
    expect(hasGatePayload(payload)).toBe(present);
  });

  it('lists a gate known locally and in the cloud once, as the local row, oldest first', () => {
    const rows = joinPendingActions(
      gates({
        approvals: [{ requestId: 'g1', nodeId: 'n', nodeName: 'Gate', message: 'Ship?', payload: '{"x":1}', runId: 'r', since: 50 }],
        waits: [{ correlationKey: 'order-42', nodeId: 'w', nodeName: 'Wait', message: 'm', payload: '', runId: 'r', since: 10 }],
        questions: [{ requestId: 'q1', nodeId: 'q', nodeName: 'Ask', question: 'Why?', payload: '', runId: 'r', since: 50 }],
      }),
      doc,
      false,
      [cloudRow('g1', 1), cloudRow('g9', 20)],
    );
    expect(rows.map((r) => [r.id, r.origin, r.resolvableInline])).toEqual([
      ['order-42', 'local', false],
      ['g9', 'deployed', true],
      ['g1', 'local', false],
      ['q1', 'local', false],
    ]);
  });

  it('marks local rows deployed while the controller follows a deployed run', () => {
    const rows = joinPendingActions(
      gates({ approvals: [{ requestId: 'g', nodeId: 'n', nodeName: 'G', message: 'ok?', payload: '', runId: 'r', since: 1 }] }),
      doc,
      true,
      [],
    );
    expect(rows[0]).toMatchObject({ origin: 'deployed', resolvableInline: true, workflowName: 'Nightly' });
  });

  it.each([
    { action: { kind: 'approval' as const, hasPayload: true, message: 'Ship?', id: 'g' }, hint: 'Review the details before approving' },
    { action: { kind: 'approval' as const, hasPayload: false, message: 'Ship?', id: 'g' }, hint: 'Ship?' },
    { action: { kind: 'question' as const, hasPayload: false, message: 'Which one?', id: 'q' }, hint: 'Which one?' },
    { action: { kind: 'wait' as const, hasPayload: false, message: 'm', id: 'order-42' }, hint: 'Waiting for "order-42"' },
  ])('hint of a $action.kind', ({ action, hint }) => {
    expect(actionHint(action)).toBe(hint);
  });
});

describe('recent and the bell texts', () => {
  it('adds an orphan item the feed lacks, unless orphans are muted', () => {
    const feed = [local('a', 500)];
    const orphans = [{ workflowId: 'wf-o', workflowName: 'Old' }];
    expect(recentNotifications(feed, orphans, false, 900).map((n) => n.id)).toEqual([
      notificationId('wf-o', 'orphan', 'orphan-deployment'),
      feed[0].id,
    ]);
    expect(recentNotifications(feed, orphans, true, 900)).toEqual(feed);
  });

  it.each([
    { count: 0, label: '0' },
    { count: 9, label: '9' },
    { count: 10, label: '9+' },
  ])('badge of $count reads $label', ({ count, label }) => {
    expect(badgeLabel(count)).toBe(label);
  });

  it.each([
    { waiting: 1, unread: 0, text: '1 thing waiting on you' },
    { waiting: 3, unread: 4, text: '3 things waiting on you' },
    { waiting: 0, unread: 1, text: '1 new notification' },
    { waiting: 0, unread: 2, text: '2 new notifications' },
    { waiting: 0, unread: 0, text: 'Notifications' },
  ])('tooltip with $waiting waiting and $unread unread', ({ waiting, unread, text }) => {
    expect(bellTooltip(waiting, unread)).toBe(text);
  });
});
