import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CapabilityService } from '../../cloud';
import { CloudApiStandIn, FakeSignInClient, type RecordedRequest, type ScriptedReply } from '../../cloud/testing';
import { ConfirmDialogService, ToastService } from '../../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { ProposalReviewDialogService } from '../proposal-review-dialog.service';
import { ProposalReviewDialog } from './proposal-review-dialog.component';

/** Loopback answers and the first render take longer on a busy machine. */
const WAIT = { timeout: 4000, interval: 20 };

const managed = new CloudApiStandIn();
let base = '';
beforeAll(async () => {
  base = await managed.start();
});
afterAll(() => managed.stop());
beforeEach(() => {
  managed.requests.length = 0;
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const agent = (prompt: string) => ({
  id: 'a',
  name: 'Agent',
  kind: 'agent',
  category: 'agent',
  icon: '',
  position: { x: 0, y: 0 },
  ports: [],
  data: { prompt },
});
const spec = (prompt: string) => ({
  version: 1,
  id: 'wf-1',
  name: 'Orders',
  graph: { nodes: [agent(prompt)], connections: [] },
  savedAt: '2026-01-01T00:00:00.000Z',
});
const PENDING = { proposalId: 'p2', workflowId: 'wf-1', status: 'pending', revision: 3, createdAt: '2026-01-05T10:00:00Z' };
const OLD = { proposalId: 'p1', workflowId: 'wf-1', status: 'superseded', revision: 2, createdAt: '2026-01-04T10:00:00Z' };

function routes(options: { deployed?: boolean; publish?: ScriptedReply } = {}): (r: RecordedRequest) => ScriptedReply {
  return (r) => {
    const key = `${r.method} ${r.path}`;
    if (key === 'GET /api/proposals/wf-1')
      return { status: 200, body: { workflowId: 'wf-1', proposals: [PENDING, OLD], proposalsKept: 20 } };
    if (key === 'GET /api/proposals/wf-1/p2')
      return { status: 200, body: { proposal: PENDING, spec: spec('Answer **politely** <img src=x onerror=alert(1)>'), connections: [] } };
    if (key === 'GET /agents/workflow-agent/wf-1/workflow') {
      return options.deployed === false ? { status: 404, body: {} } : { status: 200, body: { spec: spec('Answer briefly') } };
    }
    if (key === 'POST /api/proposals/wf-1/p2/publish')
      return options.publish ?? { status: 200, body: { proposal: { ...PENDING, status: 'published' } } };
    return { status: 200, body: {} };
  };
}

async function render(options: { deployed?: boolean; level?: 'builder' | 'editor'; publish?: ScriptedReply } = {}) {
  managed.reply = routes(options);
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(base));
  const hosted = new FakeSignInClient();
  hosted.user.set({ id: 'user_1' } as never);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
    ],
  });
  TestBed.inject(CapabilityService).resolveFrom(options.level ?? 'builder');
  TestBed.inject(ProposalReviewDialogService).open('wf-1');
  const fixture = TestBed.createComponent(ProposalReviewDialog);
  const el = fixture.nativeElement as HTMLElement;
  const settle = async () => {
    for (let i = 0; i < 4; i += 1) {
      await new Promise((r) => setTimeout(r, 10));
      fixture.detectChanges();
    }
  };
  fixture.detectChanges();
  await vi.waitFor(async () => {
    await settle();
    expect(el.querySelector('.zelkor-review__detail h3, .zelkor-review__callout')).not.toBeNull();
  }, WAIT);
  const text = () => el.textContent?.replace(/\s+/g, ' ') ?? '';
  const button = (label: string) =>
    [...el.querySelectorAll<HTMLButtonElement>('footer button')].find((b) => b.textContent?.trim() === label);
  return { fixture, el, text, button, settle, confirm: TestBed.inject(ConfirmDialogService), toast: TestBed.inject(ToastService) };
}

describe('proposal review dialog', () => {
  it('selects the pending change and compares it with what is deployed, prompts as sanitised Markdown', async () => {
    const { el, text, button } = await render();
    expect(text()).toContain('Proposed changes');
    expect(text()).toContain('Changes submitted for review, compared with what is deployed now.');
    expect([...el.querySelectorAll('.zelkor-review__status')].map((s) => s.textContent?.trim())).toEqual(['Awaiting review', 'Replaced']);
    expect(el.querySelector('.zelkor-review__row--selected')?.getAttribute('data-proposal-id')).toBe('p2');
    expect(text()).toContain('Compared with what is deployed');
    expect(text()).toContain('1 change');
    expect(el.querySelector('.zelkor-review__prompt summary')?.textContent).toBe('Prompt on "Agent"');
    const proposed = el.querySelectorAll('.zelkor-review__markdown')[1];
    expect(proposed.querySelector('strong')?.textContent).toBe('politely');
    expect(proposed.querySelector('img')?.getAttribute('onerror')).toBeFalsy();
    expect([button('Reject')?.disabled, button('Publish')?.disabled, button('Close')]).toEqual([false, false, undefined]);
  });

  it('publishing asks first, then sends the revision and says so', async () => {
    const { button, confirm, settle, toast } = await render();
    button('Publish')!.click();
    await settle();
    const asked = confirm.active()!;
    expect([asked.title, asked.message, asked.confirmLabel, asked.cancelLabel]).toEqual([
      'Publish this change?',
      'The deployed workflow is replaced with this version, and the next run - including a scheduled one - uses it.',
      'Publish',
      'Cancel',
    ]);
    confirm.accept();
    await vi.waitFor(() => expect(toast.entries().map((t) => t.summary)).toContain('Proposal published'), WAIT);
    const sent = managed.requests.find((r) => r.path === '/api/proposals/wf-1/p2/publish');
    expect(JSON.parse(sent?.body ?? '')).toEqual({ revision: 3 });
  });

  it('rejecting asks with an optional reason; cancelling sends nothing', async () => {
    const { button, confirm, settle } = await render();
    button('Reject')!.click();
    await settle();
    const asked = confirm.active()!;
    expect([asked.title, asked.tone, asked.input?.label, asked.input?.placeholder, asked.input?.maxLength, asked.input?.required]).toEqual([
      'Reject this change?',
      'danger',
      'Rejection reason',
      'Why (optional)',
      2000,
      false,
    ]);
    confirm.cancel();
    await settle();
    expect(managed.requests.some((r) => r.path.endsWith('/reject'))).toBe(false);
    button('Reject')!.click();
    await settle();
    confirm.accept();
    await vi.waitFor(() => expect(managed.requests.some((r) => r.path.endsWith('/reject'))).toBe(true), WAIT);
    expect(JSON.parse(managed.requests.find((r) => r.path.endsWith('/reject'))?.body ?? '')).toEqual({ revision: 3 });
  });

  it('a failed publish shows the error and leaves the buttons usable', async () => {
    const { button, confirm, settle, toast } = await render({ publish: { status: 500, body: { error: 'Deploy lock held' } } });
    button('Publish')!.click();
    await settle();
    confirm.accept();
    await vi.waitFor(() => expect(toast.entries().map((t) => t.detail)).toContain('Deploy lock held'), WAIT);
    await settle();
    expect([button('Publish')?.disabled, button('Reject')?.disabled]).toEqual([false, false]);
  });

  it('a workflow never deployed shows the first-deployment note', async () => {
    const { text, el } = await render({ deployed: false });
    expect(text()).toContain('Nothing is deployed for this workflow');
    expect(text()).toContain('Publishing this change would be its first deployment.');
    expect(el.querySelector('.zelkor-review__prompt')).toBeNull();
  });

  it('a user who may not deploy sees the comparison with only Close', async () => {
    const { text, button, fixture } = await render({ level: 'editor' });
    expect(text()).toContain('Compared with what is deployed');
    expect([button('Publish'), button('Reject'), button('Close')?.textContent?.trim()]).toEqual([undefined, undefined, 'Close']);
    button('Close')!.click();
    fixture.detectChanges();
    expect(TestBed.inject(ProposalReviewDialogService).visible()).toBe(false);
  });
});
