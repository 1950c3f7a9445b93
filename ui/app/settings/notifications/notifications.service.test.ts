import { TestBed } from '@angular/core/testing';
import { signal } from '@angular/core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { MemoryStorage } from '../../shell/testing';
import { DeployedNotificationsService } from './deployed-notifications.service';
import { InboxService } from './inbox.service';
import { NOTIFICATION_WORKSPACE, type ManagedCloudResult, type NotificationWorkspace } from './notification-workspace';
import { NotificationService } from './notification.service';
import { localRunNotification, type AppNotification, type LocalGates, type PendingAction } from './notifications.logic';

type Call = { operation: string; args: { workflowId: string; since?: string }; payload?: unknown };

/** A workspace whose signals the test moves and whose cloud answers it scripts. */
function fakeWorkspace() {
  const signedIn = signal(true);
  const owner = signal<string | null>(null);
  const gates = signal<LocalGates>({ approvals: [], questions: [], waits: [] });
  const orphans = signal<{ workflowId: string; workflowName: string }[]>([]);
  const calls: Call[] = [];
  const decided: [string, boolean][] = [];
  let answer: (call: Call) => Promise<ManagedCloudResult> = async () => ({ ok: true, status: 200, value: { deployments: [] } });
  const workspace: NotificationWorkspace = {
    signedIn: () => signedIn(),
    cloudBaseUrl: () => 'https://cloud.test',
    ownerId: () => owner(),
    callManagedCloud: (operation, args, payload) => {
      const call = { operation, args, payload };
      calls.push(call);
      return answer(call);
    },
    localGates: () => gates(),
    followsDeployedRun: () => false,
    decideLocalApproval: (requestId, approved) => {
      if (!gates().approvals.some((a) => a.requestId === requestId)) return false;
      decided.push([requestId, approved]);
      return true;
    },
    activeWorkflow: () => ({ workflowId: 'wf-1', workflowName: 'Nightly' }),
    orphanDeployments: () => orphans(),
  };
  return {
    workspace,
    signedIn,
    owner,
    gates,
    orphans,
    calls,
    decided,
    answerWith(fn: (call: Call) => Promise<ManagedCloudResult> | ManagedCloudResult) {
      answer = async (call) => fn(call);
    },
  };
}

function setUp(stored: Record<string, unknown> = {}) {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(stored))
    storage.setItem(`zelkor.layout.${key}`, typeof value === 'string' ? value : JSON.stringify(value));
  const fake = fakeWorkspace();
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: NOTIFICATION_WORKSPACE, useValue: fake.workspace },
    ],
  });
  return {
    ...fake,
    storage,
    feed: TestBed.inject(NotificationService),
    poll: TestBed.inject(DeployedNotificationsService),
    inbox: TestBed.inject(InboxService),
    toast: TestBed.inject(ToastService),
  };
}

const ok = (value: unknown): ManagedCloudResult => ({ ok: true, status: 200, value });
const item = (runId: string, at: number, status = 'completed'): AppNotification =>
  localRunNotification({ runId, status, source: 'manual', workflowId: 'wf-1', workflowName: 'Nightly', endedAt: at })!;
const gateEntry = (id: string, since: number, extra: Record<string, unknown> = {}) => ({
  kind: 'approval',
  id,
  nodeId: 'gate',
  nodeName: 'Gate',
  message: 'Ship it?',
  runId: 'run-9',
  since,
  ...extra,
});
const deploymentWith = (changes: Record<string, unknown>) => ({
  workflowId: 'wf-1',
  workflowName: 'Nightly',
  runs: [],
  issues: [],
  pending: [],
  ...changes,
});

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.useRealTimers();
});

describe('the feed service', () => {
  it('sets the marker to now on an empty feed and stores it under the owner key', () => {
    const { feed, storage, owner } = setUp();
    feed.markAllRead();
    expect(feed.readAt()).toBe(1_000_000);
    expect(storage.getItem('zelkor.layout.notificationsReadAt')).toBe('1000000');
    owner.set('org-7');
    vi.setSystemTime(2_000_000);
    feed.markAllRead();
    expect(storage.getItem('zelkor.layout.notificationsReadAt.org-7')).toBe('2000000');
  });

  it('counts an item unread only while it is newer than the marker, and a late earlier event as read', () => {
    const { feed } = setUp({ notificationsReadAt: 500 });
    feed.add([item('a', 400), item('b', 600, 'failed')]);
    expect([feed.unreadCount(), feed.hasUnreadProblem()]).toEqual([1, true]);
    feed.markAllRead();
    feed.addOne(item('late', 900_000));
    expect(feed.unreadCount()).toBe(0);
  });

  it('after switching to an owner with no stored marker, everything is unread; the muted list stays', () => {
    const { feed, owner } = setUp({ notificationsReadAt: 5_000_000, notificationsMutedKinds: ['local-run-stopped'] });
    feed.addOne(item('a', 10));
    expect(feed.unreadCount()).toBe(0);
    owner.set('org-2');
    feed.resetForOwner();
    expect(feed.feed()).toEqual([]);
    expect(feed.readAt()).toBe(0);
    feed.addOne(item('b', 10));
    expect(feed.unreadCount()).toBe(1);
    expect(feed.isMuted('local-run-stopped')).toBe(true);
  });

  it.each([
    { label: 'not JSON', stored: { notificationsReadAt: '{oops', notificationsMutedKinds: '[' } },
    { label: 'the wrong kinds', stored: { notificationsReadAt: '"soon"', notificationsMutedKinds: '[1, 2]' } },
  ])('falls back to the defaults for stored values that are $label', ({ stored }) => {
    const { feed } = setUp(stored);
    expect([feed.readAt(), feed.muted()]).toEqual([0, []]);
  });

  it('mutes from then on: a finished run adds nothing, and unmuting does not bring it back', () => {
    const { feed, storage } = setUp();
    feed.setMuted('local-run-failed', true);
    expect(feed.muted()).toEqual([]);
    feed.setMuted('local-run-completed', true);
    expect(storage.getItem('zelkor.layout.notificationsMutedKinds')).toBe('["local-run-completed"]');
    feed.addOne(item('a', 10));
    feed.setMuted('local-run-completed', false);
    expect(feed.feed()).toEqual([]);
    feed.addOne(item('b', 11, 'failed'));
    feed.dismiss(feed.feed()[0].id);
    expect(feed.feed()).toEqual([]);
  });
});

describe('the deployed-run poll', () => {
  it('backs off 30, 60, 120, 240 and 300 s after failures, and returns to 20 s after a success', async () => {
    const { poll, calls, answerWith } = setUp();
    answerWith(() => ({ ok: false, status: 503, error: 'HTTP 503' }));
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = calls.length;
      let waited = 0;
      while (calls.length === before && waited < 400_000) {
        await vi.advanceTimersByTimeAsync(10_000);
        waited += 10_000;
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([30, 60, 120, 240, 300, 300]);
    expect(poll.error()).toBe('HTTP 503');
    answerWith(() => ok({ deployments: [] }));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(poll.error()).toBeNull();
    const before = calls.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.length).toBe(before + 1);
  });

  it('asks for events after the read marker and says when the cloud is not configured', async () => {
    const { poll, feed, calls, answerWith } = setUp({ notificationsReadAt: 1234 });
    answerWith(() => ({ ok: 'unsupported' }));
    await poll.refresh();
    expect(calls[0]).toEqual({ operation: 'list-notifications', args: { workflowId: '', since: '1234' }, payload: undefined });
    expect(poll.error()).toBe('Zelkor Cloud is not configured.');
    expect(feed.feed()).toEqual([]);
  });

  it('only re-arms the timer when asked to poll while a poll is in flight', async () => {
    const { poll, calls, answerWith } = setUp();
    let release: (r: ManagedCloudResult) => void = () => undefined;
    answerWith(() => new Promise<ManagedCloudResult>((resolve) => (release = resolve)));
    poll.start();
    expect(poll.loading()).toBe(true);
    await poll.refresh();
    expect(calls).toHaveLength(1);
    release(ok({ deployments: [] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(poll.loading()).toBe(false);
  });

  it('sets nothing up while signed out, and polls at once on start once signed in', async () => {
    const { poll, calls, signedIn } = setUp();
    signedIn.set(false);
    poll.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(0);
    signedIn.set(true);
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    poll.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
  });

  it('applies an answer, and an answer with a deployment lacking pending fails and changes nothing', async () => {
    const { poll, feed, answerWith } = setUp();
    answerWith(() =>
      ok({
        unreachable: ['wf-a', 'wf-b'],
        truncated: true,
        deployments: [
          deploymentWith({
            runs: [{ runId: 'r1', status: 'failed', source: 'schedule', error: 'x', endedAt: 900 }],
            pending: [gateEntry('g1', 5)],
          }),
        ],
        proposals: [{ proposalId: 'p1', workflowId: 'wf-1', status: 'published', at: 0 }],
      }),
    );
    await poll.refresh();
    expect(feed.feed().map((n) => n.title)).toEqual(['Your change to "Nightly" was published', 'Scheduled run of "Nightly" failed']);
    expect(poll.pending().map((p) => p.id)).toEqual(['g1']);
    expect([poll.unreachable(), poll.truncated()]).toEqual([['wf-a', 'wf-b'], true]);

    answerWith(() =>
      ok({
        deployments: [
          {
            workflowId: 'wf-2',
            workflowName: 'Other',
            runs: [{ runId: 'r2', status: 'failed', source: 'schedule', endedAt: 1 }],
            issues: [],
          },
        ],
      }),
    );
    await poll.refresh();
    expect(poll.error()).toBe('Zelkor Cloud sent an answer that could not be read.');
    expect(feed.feed()).toHaveLength(2);
    expect(poll.pending().map((p) => p.id)).toEqual(['g1']);
    expect(poll.truncated()).toBe(true);

    answerWith(() => ok({ deployments: [] }));
    await poll.refresh();
    expect([poll.unreachable(), poll.truncated(), poll.pending()]).toEqual([[], false, []]);
  });

  it('drops an answer asked for the previous owner and asks again at once for the new one', async () => {
    const { poll, feed, calls, owner, answerWith } = setUp();
    const answers: ((r: ManagedCloudResult) => void)[] = [];
    answerWith(() => new Promise<ManagedCloudResult>((resolve) => answers.push(resolve)));
    poll.start();
    owner.set('org-2');
    feed.resetForOwner();
    poll.resetForOwner();
    const old = {
      deployments: [
        deploymentWith({ runs: [{ runId: 'r-old', status: 'failed', source: 'schedule', endedAt: 5 }], pending: [gateEntry('g-old', 1)] }),
      ],
    };
    answers[0](ok(old));
    await vi.advanceTimersByTimeAsync(0);
    expect([feed.feed(), poll.pending()]).toEqual([[], []]);
    expect(calls).toHaveLength(2);
    answers[1](ok({ deployments: [deploymentWith({ pending: [gateEntry('g-new', 1)] })] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(poll.pending().map((p) => p.id)).toEqual(['g-new']);
  });

  it('empties what the previous owner saw on an owner reset', async () => {
    const { poll, answerWith } = setUp();
    answerWith(() => ok({ unreachable: ['x'], truncated: true, deployments: [deploymentWith({ pending: [gateEntry('g1', 5)] })] }));
    await poll.refresh();
    answerWith(() => ({ ok: false, status: 500, error: 'down' }));
    poll.resetForOwner();
    expect([poll.pending(), poll.unreachable(), poll.truncated(), poll.error()]).toEqual([[], [], false, null]);
  });
});

describe('the inbox', () => {
  const cloudPending = async (ctx: ReturnType<typeof setUp>, extra: Record<string, unknown> = {}) => {
    ctx.answerWith((call) =>
      call.operation === 'approve'
        ? ok({ delivered: true })
        : ok({ deployments: [deploymentWith({ pending: [gateEntry('g1', 5, extra)] })] }),
    );
    await ctx.poll.refresh();
  };

  it('lists a gate known locally and in the cloud once and decides it through the run controller', async () => {
    const ctx = setUp();
    await cloudPending(ctx);
    ctx.gates.set({
      approvals: [{ requestId: 'g1', nodeId: 'gate', nodeName: 'Gate', message: 'Ship it?', payload: '', runId: 'run-9', since: 5 }],
      questions: [],
      waits: [],
    });
    expect(ctx.inbox.pendingActions().map((a) => [a.id, a.origin])).toEqual([['g1', 'local']]);
    expect([ctx.inbox.badgeCount(), ctx.inbox.hasProblem()]).toEqual([1, true]);
    await expect(ctx.inbox.resolve(ctx.inbox.pendingActions()[0], true)).resolves.toBe(true);
    expect(ctx.decided).toEqual([['g1', true]]);
    expect(ctx.calls.filter((c) => c.operation === 'approve')).toEqual([]);
  });

  it('sends a cloud-only approval to the cloud, and warns when it is no longer waiting', async () => {
    const ctx = setUp();
    await cloudPending(ctx);
    const action = ctx.inbox.pendingActions()[0];
    ctx.answerWith(() => ok({ delivered: false }));
    await expect(ctx.inbox.resolve(action, false)).resolves.toBe(false);
    expect(ctx.calls.at(-1)).toEqual({ operation: 'approve', args: { workflowId: 'wf-1' }, payload: { requestId: 'g1', approved: false } });
    expect(ctx.inbox.pendingActions()).toEqual([]);
    expect(ctx.toast.entries().map((t) => [t.summary, t.detail])).toEqual([
      ['Nothing to approve', '"Gate" is no longer waiting - it may have been answered somewhere else, or the run has moved on.'],
    ]);
  });

  it('puts a gate back when its delivery fails, without claiming there is nothing to approve', async () => {
    const ctx = setUp();
    await cloudPending(ctx);
    ctx.answerWith(() => Promise.reject(new Error('Failed to fetch')));
    await expect(ctx.inbox.resolve(ctx.inbox.pendingActions()[0], true)).resolves.toBe(false);
    expect(ctx.inbox.pendingActions().map((a) => a.id)).toEqual(['g1']);
    expect(ctx.inbox.pollError()).toBe('Failed to fetch');
    expect(ctx.toast.entries()).toEqual([]);
  });

  it('opens a row that is not an approval instead of deciding it', async () => {
    const ctx = setUp();
    const links: unknown[] = [];
    ctx.inbox.deepLinkHandler = (link) => links.push(link);
    ctx.gates.set({
      approvals: [],
      questions: [],
      waits: [{ correlationKey: 'order-42', nodeId: 'w', nodeName: 'Wait', message: 'm', payload: '', runId: 'run-1', since: 1 }],
    });
    await expect(ctx.inbox.resolve(ctx.inbox.pendingActions()[0], true)).resolves.toBe(false);
    expect(links).toEqual([{ workflowId: 'wf-1', runId: 'run-1', deployed: false }]);
  });

  it('marks everything read on opening, so the badge then counts only what waits', async () => {
    const ctx = setUp();
    await cloudPending(ctx);
    ctx.feed.add([item('a', 2_000_000), item('b', 2_000_001)]);
    expect(ctx.inbox.badgeCount()).toBe(3);
    ctx.inbox.toggle();
    expect([ctx.inbox.open(), ctx.inbox.badgeCount()]).toEqual([true, 1]);
    ctx.inbox.navigateToNotification(ctx.feed.feed()[0]);
    expect(ctx.inbox.open()).toBe(false);
  });

  it('derives orphan items into recent, gone at once when that kind is muted', () => {
    const ctx = setUp();
    ctx.feed.addOne(item('a', 10));
    ctx.orphans.set([{ workflowId: 'wf-o', workflowName: 'Old' }]);
    expect(ctx.inbox.recent().map((n) => n.kind)).toEqual(['orphan-deployment', 'local-run-completed']);
    expect(ctx.feed.unreadCount()).toBe(1);
    ctx.feed.setMuted('orphan-deployment', true);
    expect(ctx.inbox.recent().map((n) => n.kind)).toEqual(['local-run-completed']);
  });

  it('does not decide a row without a workflow id in the cloud', async () => {
    const ctx = setUp();
    await cloudPending(ctx);
    const row: PendingAction = { ...ctx.inbox.pendingActions()[0], workflowId: null };
    await expect(ctx.poll.resolveApproval(row, true)).resolves.toBe(false);
    expect(ctx.calls.filter((c) => c.operation === 'approve')).toEqual([]);
  });
});
