import { computed, signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService, SettingsDialogService, ToastService } from '../../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { WorkflowService, type WorkflowGraph } from '../../workflow';
import { CLOUD_DIALOG_LINKS } from '../cloud-dialog/cloud-dialog-links';
import { CloudDeployService } from '../cloud-deploy.service';
import { CloudApiStandIn, FakeSignInClient, type RecordedRequest, type ScriptedReply } from '../testing';
import { PortalPanel } from './portal-panel.component';

const worker = new CloudApiStandIn();
let base = '';
beforeAll(async () => {
  base = await worker.start();
});
afterAll(() => worker.stop());
beforeEach(() => {
  worker.requests.length = 0;
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const triggerNode = (data: Record<string, unknown>) => ({
  id: 't',
  name: 'Portal',
  kind: 'portal-trigger' as const,
  category: 'trigger' as const,
  icon: '',
  position: { x: 0, y: 0 },
  ports: [{ id: 't-out', name: 'Message', role: 'message-out' as const }],
  data: { mode: 'chat', access: 'public', ...data },
});
const agentNode = {
  id: 'a',
  name: 'Agent',
  kind: 'agent' as const,
  category: 'agent' as const,
  icon: '',
  position: { x: 0, y: 0 },
  ports: [{ id: 'a-in', name: 'In', role: 'message-in' as const }],
  data: {},
};
const withTrigger = (data: Record<string, unknown> = {}): WorkflowGraph => ({
  nodes: [triggerNode(data), agentNode],
  connections: [{ id: 'c', outputId: 't-out-out', inputId: 'a-in-in', kind: 'handoff' }],
});

const RECORD = {
  slug: 'help',
  access: 'token',
  // Noon UTC: the same calendar day in every zone the machine may be in.
  tokens: [{ id: 'k1', label: 'Zapier', createdAt: '2026-01-01T12:00:00Z' }],
  embedEnabled: true,
  embedOrigins: [],
  embedLabel: 'a" onload="x',
  hits: 1,
};

function routes(published: boolean): (r: RecordedRequest) => ScriptedReply {
  return (r) => {
    const route = r.path.replace(/^\/agents\/workflow-agent\/[^/]+\//, '');
    if (route === 'portal') return { status: 200, body: { record: published ? RECORD : null } };
    if (route === 'portal-runs')
      return {
        status: 200,
        body: { runs: [{ id: 'r1', status: 'failed', input: '{"message":" Hi there "}', startedAt: '2026-01-02T10:00:00Z' }] },
      };
    if (route === 'portal-tokens') return { status: 200, body: { ok: true, secret: 'zpk_once' } };
    return { status: 200, body: { ok: true } };
  };
}

async function render(options: { graph?: WorkflowGraph; provider?: string | null; published?: boolean } = {}) {
  worker.reply = routes(options.published ?? false);
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(base));
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify(options.provider === undefined ? 'cloudflare' : options.provider));
  const doc = signal({ workflowId: 'wf-1', readOnly: false });
  const graph = signal<WorkflowGraph>(options.graph ?? withTrigger());
  const selected: string[] = [];
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: new FakeSignInClient() },
      {
        provide: WorkflowService,
        useValue: { activeDoc: doc, activeGraph: graph, activeReadOnly: computed(() => false), library: signal([]) },
      },
      {
        provide: CLOUD_DIALOG_LINKS,
        useValue: {
          selectNode: (id: string) => selected.push(id),
          proposalPending: () => false,
          refreshProposals: () => undefined,
          reviewProposals: () => undefined,
        },
      },
    ],
  });
  vi.spyOn(TestBed.inject(CloudDeployService), 'pushWorkflow').mockResolvedValue(true);
  const fixture = TestBed.createComponent(PortalPanel);
  const el = fixture.nativeElement as HTMLElement;
  const settle = async () => {
    for (let i = 0; i < 4; i += 1) {
      await new Promise((r) => setTimeout(r, 10));
      fixture.detectChanges();
    }
  };
  fixture.detectChanges();
  await settle();
  const text = () => el.textContent?.replace(/\s+/g, ' ') ?? '';
  const button = (label: string) => [...el.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label);
  return {
    fixture,
    el,
    text,
    button,
    settle,
    selected,
    doc,
    confirm: TestBed.inject(ConfirmDialogService),
    toast: TestBed.inject(ToastService),
  };
}

describe('portal panel', () => {
  it('without a Portal trigger says how to add one', async () => {
    const { text, el } = await render({ graph: { nodes: [agentNode], connections: [] } });
    expect(text()).toContain('Not published');
    expect(text()).toContain('Add a Portal trigger from the Triggers palette');
    expect(el.querySelector('.zelkor-portal__actions')).toBeNull();
  });

  it('without a provider the blocker points to the cloud settings', async () => {
    const { text, button } = await render({ provider: null });
    expect(text()).toContain('Choose where to deploy in Settings → Cloud first.');
    expect(button('Publish portal')?.disabled).toBe(true);
    const open = vi.spyOn(TestBed.inject(SettingsDialogService), 'open');
    button('Cloud settings')!.click();
    expect(open).toHaveBeenCalledWith('cloud');
  });

  it('an issue with a node selects it; Configure selects the trigger', async () => {
    const { el, button, selected } = await render({ graph: withTrigger({ slug: 'API' }) });
    const issue = el.querySelector<HTMLButtonElement>('.zelkor-portal__issue--error')!;
    expect(issue.textContent?.trim()).toBe('The portal address may only use lower-case letters, numbers and dashes (2-48 characters).');
    issue.click();
    button('Configure')!.click();
    expect(selected).toEqual(['t', 't']);
  });

  it('a published portal shows its address, keys, escaped embed snippet and traffic', async () => {
    const { text, el, button } = await render({ published: true });
    expect(text()).toContain('Live');
    expect(el.querySelector<HTMLInputElement>('input[aria-label="Portal address"]')?.value).toBe(`${base}/p/help`);
    expect(button('Update portal')).toBeDefined();
    expect(text()).toContain('Visitors must present one of the keys below.');
    expect(text()).toContain('never used · created Jan 1');
    const snippet = el.querySelector('.zelkor-portal__snippet code')?.textContent ?? '';
    expect(snippet).toContain('data-label="a&quot; onload=&quot;x"');
    expect(text()).toContain('Any website can embed this portal. Add allowed sites on the Portal node.');
    expect(text()).toContain('1 message since publishing');
    expect(el.querySelector('.zelkor-portal__runs i')?.className).toBe('ti ti-circle-x');
    expect(el.querySelector('.zelkor-portal__run-text')?.textContent).toBe('Hi there');
  });

  it('a new key is shown once with its warning; a blank name becomes "Access key"', async () => {
    const { el, button, settle, text } = await render({ published: true });
    button('Create key')!.click();
    await settle();
    expect(JSON.parse(worker.requests.find((r) => r.path.endsWith('/portal-tokens'))?.body ?? '')).toEqual({ label: 'Access key' });
    expect(text()).toContain('Copy this key now');
    expect(text()).toContain('This is the only time it is shown. Only a hash is stored.');
    expect(el.querySelector('.zelkor-portal__secret code')?.textContent).toBe('zpk_once');
    button('Dismiss')!.click();
    await settle();
    expect(text()).not.toContain('zpk_once');
  });

  it('revoking and taking offline ask first', async () => {
    const { el, button, settle, confirm, toast } = await render({ published: true });
    el.querySelector<HTMLButtonElement>('button[aria-label="Revoke Zapier"]')!.click();
    await settle();
    expect([confirm.active()?.title, confirm.active()?.message, confirm.active()?.confirmLabel]).toEqual([
      'Revoke this access key?',
      'Anything using "Zapier" will stop working immediately. This cannot be undone.',
      'Revoke',
    ]);
    confirm.cancel();
    await settle();
    expect(worker.requests.some((r) => r.method === 'DELETE')).toBe(false);
    button('Take offline')!.click();
    await settle();
    expect(confirm.active()?.title).toBe('Take this portal offline?');
    confirm.accept();
    await settle();
    expect(worker.requests.some((r) => r.path.endsWith('/unpublish'))).toBe(true);
    expect(toast.entries().at(-1)?.summary).toBe('Portal is offline');
    expect(el.textContent).toContain('Not published');
  });
});
