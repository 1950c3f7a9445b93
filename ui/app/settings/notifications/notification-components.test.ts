import { TestBed } from '@angular/core/testing';
import { signal } from '@angular/core';
import { afterEach, describe, expect, it } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { MemoryStorage } from '../../shell/testing';
import { DeployedNotificationsService } from './deployed-notifications.service';
import { NOTIFICATION_WORKSPACE, type ManagedCloudResult, type NotificationWorkspace } from './notification-workspace';
import { NotificationBell } from './notification-bell.component';
import { NotificationSettings } from './notification-settings.component';
import { NotificationService } from './notification.service';
import { localRunNotification, type LocalGates } from './notifications.logic';

type Approval = LocalGates['approvals'][number];

function setUp(options: { signedIn?: boolean; cloud?: (operation: string, payload: unknown) => Promise<ManagedCloudResult> } = {}) {
  const gates = signal<LocalGates>({ approvals: [], questions: [], waits: [] });
  const signedIn = signal(options.signedIn ?? false);
  const cloudCalls: { operation: string; payload: unknown }[] = [];
  const decided: string[] = [];
  const workspace: NotificationWorkspace = {
    signedIn: () => signedIn(),
    cloudBaseUrl: () => 'https://cloud.test',
    ownerId: () => null,
    callManagedCloud: (operation, _args, payload) => {
      cloudCalls.push({ operation, payload });
      return options.cloud ? options.cloud(operation, payload) : Promise.resolve({ ok: true, status: 200, value: { deployments: [] } });
    },
    localGates: () => gates(),
    followsDeployedRun: () => false,
    decideLocalApproval: (id) => {
      const found = gates().approvals.some((a) => a.requestId === id);
      if (found) {
        decided.push(id);
        gates.update((g) => ({ ...g, approvals: g.approvals.filter((a) => a.requestId !== id) }));
      }
      return found;
    },
    activeWorkflow: () => ({ workflowId: 'wf-1', workflowName: 'Nightly' }),
    orphanDeployments: () => [],
  };
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      { provide: NOTIFICATION_WORKSPACE, useValue: workspace },
    ],
  });
  return {
    gates,
    signedIn,
    cloudCalls,
    decided,
    feed: TestBed.inject(NotificationService),
    poll: TestBed.inject(DeployedNotificationsService),
  };
}

const approval = (id: string, payload = ''): Approval => ({
  requestId: id,
  nodeId: 'gate',
  nodeName: 'Gate',
  message: 'Ship it?',
  payload,
  runId: 'run-1',
  since: 1,
});
const finished = (runId: string, status = 'completed', workflowName = 'Nightly') =>
  localRunNotification({ runId, status, source: 'manual', workflowId: 'wf-1', workflowName, endedAt: Date.now() + 60_000 })!;

async function renderBell() {
  const fixture = TestBed.createComponent(NotificationBell);
  fixture.detectChanges();
  await fixture.whenStable();
  const trigger = () => fixture.nativeElement.querySelector('.zelkor-bell__trigger') as HTMLButtonElement;
  const badge = () => fixture.nativeElement.querySelector('.zelkor-bell__count') as HTMLElement | null;
  const refresh = async () => {
    fixture.detectChanges();
    await fixture.whenStable();
    fixture.detectChanges();
  };
  const panel = () => document.body.querySelector('.zelkor-bell') as HTMLElement | null;
  const open = async () => {
    trigger().click();
    await refresh();
  };
  return { fixture, trigger, badge, refresh, panel, open };
}

afterEach(() => {
  TestBed.resetTestingModule();
  document.body.querySelectorAll('.p-popover').forEach((el) => el.remove());
});

describe('the bell', () => {
  it.each([
    { unread: 0, badge: null },
    { unread: 9, badge: '9' },
    { unread: 10, badge: '9+' },
  ])('shows $badge for $unread unread notifications', async ({ unread, badge }) => {
    const { feed } = setUp();
    feed.add(Array.from({ length: unread }, (_, i) => finished(`r${i}`)));
    const bell = await renderBell();
    expect(bell.badge()?.textContent?.trim() ?? null).toBe(badge);
  });

  it('counts one waiting approval in the problem style, and two new successes in the normal style until opened', async () => {
    const { gates, feed } = setUp();
    gates.set({ approvals: [approval('g1')], questions: [], waits: [] });
    const bell = await renderBell();
    expect([
      bell.trigger().title,
      bell.badge()?.textContent?.trim(),
      bell.badge()?.classList.contains('zelkor-bell__count--problem'),
    ]).toEqual(['1 thing waiting on you', '1', true]);
    gates.set({ approvals: [], questions: [], waits: [] });
    feed.add([finished('a'), finished('b')]);
    await bell.refresh();
    expect([bell.trigger().title, bell.badge()?.classList.contains('zelkor-bell__count--problem')]).toEqual(['2 new notifications', false]);
    await bell.open();
    expect([bell.badge(), bell.trigger().getAttribute('aria-expanded'), bell.trigger().title]).toEqual([null, 'true', 'Notifications']);
  });

  it('offers Review for an approval with a payload and Approve/Reject for one without', async () => {
    const { gates } = setUp();
    gates.set({ approvals: [approval('g1', '{"amount": 5}'), approval('g2')], questions: [], waits: [] });
    const bell = await renderBell();
    await bell.open();
    const rows = [...bell.panel()!.querySelectorAll('.zelkor-bell__action')].map((row) => ({
      hint: row.querySelector('.zelkor-bell__hint')?.textContent?.trim(),
      buttons: [...row.querySelectorAll('.zelkor-bell__decide button')].map((b) => b.textContent?.trim()),
    }));
    expect(rows).toEqual([
      { hint: 'Review the details before approving', buttons: ['Review'] },
      { hint: 'Ship it?', buttons: ['Reject', 'Approve'] },
    ]);
  });

  it('sends one decision for a double click on Approve', async () => {
    let release: (r: ManagedCloudResult) => void = () => undefined;
    const ctx = setUp({
      signedIn: true,
      cloud: (operation) =>
        operation === 'approve'
          ? new Promise((resolve) => (release = resolve))
          : Promise.resolve({
              ok: true,
              status: 200,
              value: {
                deployments: [
                  {
                    workflowId: 'wf-1',
                    workflowName: 'Nightly',
                    runs: [],
                    issues: [],
                    pending: [{ kind: 'approval', id: 'g9', nodeId: 'n', nodeName: 'Gate', message: 'Ship?', runId: 'r', since: 1 }],
                  },
                ],
              },
            }),
    });
    await ctx.poll.refresh();
    const bell = await renderBell();
    await bell.open();
    const approve = [...bell.panel()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Approve')!;
    approve.click();
    approve.click();
    await bell.refresh();
    expect(ctx.cloudCalls.filter((c) => c.operation === 'approve')).toEqual([
      { operation: 'approve', payload: { requestId: 'g9', approved: true } },
    ]);
    release({ ok: true, status: 200, value: { delivered: true } });
    await bell.refresh();
    expect(bell.panel()!.querySelector('.zelkor-bell__action')).toBeNull();
  });

  it('renders titles and details as text, and tells a signed-out user that only local runs show', async () => {
    const { feed } = setUp();
    feed.addOne(
      localRunNotification({
        runId: 'x',
        status: 'failed',
        source: 'manual',
        workflowId: 'w',
        workflowName: '<img src=x onerror=alert(1)>',
        endedAt: 1,
        error: '<b>bold</b>',
      })!,
    );
    const bell = await renderBell();
    await bell.open();
    const panel = bell.panel()!;
    expect(panel.querySelector('img, b')).toBeNull();
    expect(panel.querySelector('.zelkor-bell__row-title')?.textContent).toBe('"<img src=x onerror=alert(1)>" failed');
    expect(panel.querySelector('.zelkor-bell__row--error')).not.toBeNull();
    expect(panel.querySelector('.zelkor-bell__footer')?.textContent?.trim()).toBe(
      'Local runs only. Sign in to see what your deployed workflows are doing.',
    );
  });

  it('shows the poll notes on their conditions, and an empty recent list', async () => {
    setUp({
      signedIn: true,
      cloud: () => Promise.resolve({ ok: true, status: 200, value: { unreachable: ['a', 'b'], truncated: true, deployments: [] } }),
    });
    await TestBed.inject(DeployedNotificationsService).refresh();
    const bell = await renderBell();
    await bell.open();
    const notes = [...bell.panel()!.querySelectorAll('.zelkor-bell__note')].map((n) => n.textContent?.trim());
    expect(notes).toEqual(['2 deployments could not be checked.', 'Showing your most recently updated deployments only.']);
    expect(bell.panel()!.querySelector('.zelkor-bell__empty')?.textContent?.trim()).toBe('Nothing needs you right now.');
  });
});

describe('the notification settings', () => {
  async function render() {
    const fixture = TestBed.createComponent(NotificationSettings);
    fixture.detectChanges();
    await fixture.whenStable();
    return fixture;
  }

  it('lists the five mutable kinds, and unchecking one mutes it', async () => {
    const { feed } = setUp();
    const fixture = await render();
    const el = fixture.nativeElement as HTMLElement;
    const labels = [...el.querySelectorAll('label')];
    expect(labels.map((l) => l.textContent?.trim())).toEqual([
      'Scheduled cloud runs that finished',
      'Cloud runs that were stopped',
      'Local runs that finished',
      'Local runs that were stopped',
      'Deployments with no local workflow',
    ]);
    const box = el.querySelector<HTMLInputElement>(`#${labels[2].getAttribute('for')}`)!;
    expect(box.checked).toBe(true);
    box.click();
    expect(feed.muted()).toEqual(['local-run-completed']);
    box.click();
    expect(feed.muted()).toEqual([]);
  });

  it.each([
    { signedIn: false, text: 'It reports local runs. Sign in to include your deployed workflows.' },
    { signedIn: true, text: 'It checks your deployed workflows every few seconds' },
  ])('describes the bell for signed in $signedIn', async ({ signedIn, text }) => {
    setUp({ signedIn });
    const fixture = await render();
    expect((fixture.nativeElement as HTMLElement).textContent).toContain(text);
  });

  it('gives each instance its own checkbox ids', async () => {
    setUp();
    const [a, b] = [await render(), await render()];
    const id = (f: typeof a) => (f.nativeElement as HTMLElement).querySelector('input')!.id;
    expect(id(a)).not.toBe(id(b));
    expect(id(a)).toMatch(/^zelkor-notify-\d+-deployed-run-completed$/);
  });
});
