import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ActiveOwnerService } from '../../cloud';
import { CloudApiStandIn, FakeSignInClient } from '../../cloud/testing';
import { RUN_OUTCOME_FEED } from '../../runs';
import { DeployedNotificationsService, InboxService, NotificationService } from '../../settings';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '..';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../testing';
import { provideNotificationBindings } from './notification-bindings';

const cloud = new CloudApiStandIn();
let base = '';
beforeAll(async () => {
  base = await cloud.start();
});
afterAll(() => cloud.stop());
beforeEach(() => {
  cloud.requests.length = 0;
});
afterEach(() => TestBed.resetTestingModule());

const ANSWER = {
  at: 1,
  deployments: [
    {
      workflowId: 'wf/1',
      workflowName: 'Nightly',
      runs: [{ runId: 'r1', status: 'failed', source: 'schedule', error: 'Model timed out', endedAt: 5_000 }],
      issues: [],
      pending: [{ kind: 'approval', id: 'req-1', nodeId: 'gate', nodeName: 'Gate', message: 'Ship it?', runId: 'r2', since: 10 }],
    },
  ],
};

function setUp(orgId: string | null) {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(base));
  storage.setItem('zelkor.layout.notificationsReadAt', '777');
  const hosted = new FakeSignInClient();
  hosted.sessionToken = 'session-tok';
  hosted.user.set({ id: 'user_1' } as never);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
      provideNotificationBindings(),
    ],
  });
  if (orgId) {
    const owners = TestBed.inject(ActiveOwnerService);
    owners.adoptOwners([{ orgId, label: 'Acme' }]);
    owners.setActiveOrg(orgId);
  }
  return {
    poll: TestBed.inject(DeployedNotificationsService),
    inbox: TestBed.inject(InboxService),
    feed: TestBed.inject(NotificationService),
  };
}

describe('the notifications against the managed cloud', () => {
  it.each([
    // The read marker is the owner's own: the organisation has none stored yet.
    { owner: null, header: undefined, since: '?since=777' },
    { owner: 'org_7', header: 'org_7', since: '?since=0' },
  ])('polls with the session bearer and owner $owner, and approves on the deployed workflow', async ({ owner, header, since }) => {
    cloud.reply = (request) =>
      request.path.endsWith('/approvals') ? { status: 200, body: { delivered: true } } : { status: 200, body: ANSWER };
    const { poll, inbox, feed } = setUp(owner);
    await poll.refresh();
    const seen = (path: string) => cloud.requests.filter((r) => r.path === path);
    const [list] = seen('/api/notifications');
    expect([list.method, list.query]).toEqual(['GET', since]);
    expect(list.headers['authorization']).toBe('Bearer session-tok');
    expect(list.headers['x-zelkor-owner']).toBe(header);
    expect(feed.feed().map((n) => [n.title, n.detail])).toEqual([['Scheduled run of "Nightly" failed', 'Model timed out']]);

    const [action] = inbox.pendingActions();
    expect(action).toMatchObject({ id: 'req-1', origin: 'deployed', resolvableInline: true, workflowName: 'Nightly' });
    await expect(inbox.resolve(action, true)).resolves.toBe(true);
    const [approve] = seen('/agents/workflow-agent/wf%2F1/approvals');
    expect([approve.method, JSON.parse(approve.body ?? '')]).toEqual(['POST', { requestId: 'req-1', approved: true }]);
    expect(approve.headers['authorization']).toBe('Bearer session-tok');
    expect(approve.headers['x-zelkor-owner']).toBe(header);
  });

  it('takes the cloud error message of a refused poll', async () => {
    cloud.reply = () => ({ status: 401, body: { error: 'Session expired' } });
    const { poll } = setUp(null);
    await poll.refresh();
    expect(poll.error()).toContain('Session expired');
  });

  it('feeds finished local runs, none of an evaluation', () => {
    const { feed } = setUp(null);
    const report = TestBed.inject(RUN_OUTCOME_FEED);
    report({ runId: 'r1', status: 'completed', source: 'manual', workflowId: null, workflowName: 'Untitled Workflow', endedAt: 9 });
    report({ runId: 'r2', status: 'failed', source: 'eval' as 'manual', workflowId: null, workflowName: 'Suite', endedAt: 10 });
    expect(feed.feed().map((n) => [n.id, n.title])).toEqual([['draft:r1:local-run-completed', '"Untitled Workflow" finished']]);
  });
});
