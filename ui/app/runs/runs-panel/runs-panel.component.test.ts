import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudDeployService, DEPLOYED_RUN_CONTROLLER, MONITOR_SOCKET } from '../../cloud';
import { BROWSER_PROFILE } from '../../cloud/logic';
import { FakeMonitorSocket, FakeWorker } from '../../cloud/testing';
import { HOST_PROFILE } from '../../connections';
import { GraphBuilder } from '../../engine/testing/graphs';
import { ToastService } from '../../frame';
import { MemoryStorage } from '../../shell/testing';
import { WorkflowService } from '../../workflow';
import { setupWorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import type { RunEvent } from '../../engine';
import { FRAME_FALLBACK_MS } from '../frame-task';
import { RunService } from '../run.service';
import { TerminalService } from '../terminal.service';
import { RunsPanel } from './runs-panel.component';

const worker = new FakeWorker();
let base = '';
beforeAll(async () => {
  worker.token = 'worker-token-1';
  base = await worker.start();
});
afterAll(() => worker.stop());
beforeEach(() => {
  worker.requests.length = 0;
  worker.runHistory.clear();
  worker.runRecords.clear();
  worker.artifacts.clear();
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const summary = (id: string, workflowId: string, status: string, startedAt: number, input: string) => ({
  id,
  workflowId,
  workflowName: 'Orders',
  status,
  startedAt,
  input,
  ...(status === 'running' ? {} : { endedAt: startedAt + 2500 }),
});

/** The runs panel on a saved workflow, its cloud a bring-your-own worker at the fake's address. */
async function setUp(cloudConfigured = true) {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify('cloudflare'));
  if (cloudConfigured) storage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(base));
  const sockets: FakeMonitorSocket[] = [];
  setupWorkflowTestBed({
    layout: storage,
    providers: [
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      // As the root binds it: the monitor draws through, and answers from, the run controller.
      { provide: DEPLOYED_RUN_CONTROLLER, useExisting: RunService },
      {
        provide: MONITOR_SOCKET,
        useValue: (url: string) => {
          const socket = new FakeMonitorSocket(url);
          sockets.push(socket);
          return socket;
        },
      },
    ],
  });
  const workflows = TestBed.inject(WorkflowService);
  await workflows.whenStarted();
  workflows.newWorkflow();
  workflows.replaceGraph(new GraphBuilder().node('t', 'manual-trigger').node('a', 'approval').wire('t', 'a').build());
  workflows.renameActive('Orders');
  const saved = await workflows.saveActive();
  const workflowId = saved!.id;
  TestBed.inject(CloudDeployService).setToken('worker-token-1');
  const fixture = TestBed.createComponent(RunsPanel);
  return { fixture, workflowId, sockets, run: TestBed.inject(RunService), toast: TestBed.inject(ToastService) };
}

async function settle(fixture: ComponentFixture<RunsPanel>, until: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 3000;
  for (;;) {
    fixture.detectChanges();
    await fixture.whenStable();
    if (until()) return;
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}.`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** The page's Blob has no text() here; FileReader reads it as the browser would. */
const blobText = (blob: Blob) =>
  new Promise<string>((done) => {
    const reader = new FileReader();
    reader.onload = () => done(String(reader.result));
    reader.readAsText(blob);
  });

const text = (fixture: ComponentFixture<RunsPanel>) => (fixture.nativeElement as HTMLElement).textContent!.replace(/\s+/g, ' ');
const button = (fixture: ComponentFixture<RunsPanel>, label: string) =>
  [...(fixture.nativeElement as HTMLElement).querySelectorAll('button')].find((b) => b.textContent!.trim() === label)!;
const historyTitles = (fixture: ComponentFixture<RunsPanel>) =>
  [...(fixture.nativeElement as HTMLElement).querySelectorAll('.zelkor-runs__history-row')].map((row) => [
    row.querySelector('.zelkor-runs__history-title')!.textContent!.trim(),
    !!row.querySelector('.ti-cloud'),
    row.querySelector('.zelkor-runs__badge')?.textContent?.trim() ?? null,
    !!row.querySelector('[title="Delete run"]'),
  ]);

describe('the runs panel with a deployed workflow', () => {
  it("lists the worker's runs of the workflow, reads a finished one from the cloud and watches the live one", async () => {
    const { fixture, workflowId, sockets } = await setUp();
    worker.runHistory.set(workflowId, {
      activeRunId: 'r-live',
      runs: [summary('r-done', workflowId, 'completed', 1_000, 'old order'), summary('r-live', workflowId, 'running', 5_000, 'new order')],
    });
    worker.runRecords.set(`${workflowId}/r-done`, {
      summary: {
        ...summary('r-done', workflowId, 'completed', 1_000, 'old order'),
        usage: { inputTokens: 12, outputTokens: 3, costUsd: 0 },
      },
      graph: { nodes: [], connections: [] },
      events: [{ type: 'run-started', runId: 'r-done', at: 1_000, input: 'old order' }],
    });
    await fixture.componentInstance.refresh();
    await settle(fixture, () => historyTitles(fixture).length === 2, 'the cloud rows');
    expect(historyTitles(fixture)).toEqual([
      ['new order', true, 'live', false],
      ['old order', true, null, false],
    ]);
    const listed = worker.of('GET', '/runs');
    expect(listed.map((r) => [r.path, r.headers['authorization']])).toEqual([
      [`/agents/workflow-agent/${encodeURIComponent(workflowId)}/runs`, 'Bearer worker-token-1'],
    ]);

    const rows = (fixture.nativeElement as HTMLElement).querySelectorAll<HTMLButtonElement>('.zelkor-runs__history-open');
    rows[1]!.click();
    await settle(fixture, () => text(fixture).includes('Bring to Canvas'), 'the cloud run detail');
    expect(text(fixture)).toContain('12 in / 3 out');
    expect(text(fixture)).toContain('2.5s');

    button(fixture, 'Back').click();
    fixture.detectChanges();
    (fixture.nativeElement as HTMLElement).querySelectorAll<HTMLButtonElement>('.zelkor-runs__history-open')[0]!.click();
    await settle(fixture, () => sockets.length === 1, 'the monitor to open');
    expect(sockets[0]!.url).toBe(`ws${base.slice(4)}/agents/workflow-agent/${encodeURIComponent(workflowId)}?token=worker-token-1`);
  });

  it('with the monitor connected, Run and Stop go to the deployed run and an approval goes back over the monitor', async () => {
    const { fixture, workflowId, sockets, run } = await setUp();
    const cloud = TestBed.inject(CloudDeployService);
    await cloud.connect(workflowId);
    fixture.detectChanges();
    expect(fixture.nativeElement.querySelector('.zelkor-runs__badge')).toBeNull();
    sockets[0]!.open();
    fixture.detectChanges();
    expect(fixture.nativeElement.querySelector('.zelkor-runs__label .zelkor-runs__badge').getAttribute('title')).toBe(
      'Runs target the deployed cloud instance',
    );

    run.runInput.set('  ship order 7 ');
    worker.deployments.set(workflowId, { spec: {}, savedAt: '2026-12-01T00:00:00.000Z' });
    button(fixture, 'Run').click();
    await settle(fixture, () => worker.of('POST', '/trigger').length === 1, 'the trigger');
    expect(JSON.parse(worker.of('POST', '/trigger')[0]!.body!)).toEqual({ input: 'ship order 7' });
    expect(sockets).toHaveLength(1);
    // Nothing ran here: the deployed run is drawn from what the worker streams.
    expect(TestBed.inject(TerminalService).phase()).toBe('idle');

    sockets[0]!.message(JSON.stringify({ type: 'run-started', runId: 'cloud-run-1', at: 1, input: 'ship order 7' }));
    sockets[0]!.message(
      JSON.stringify({ type: 'approval-required', runId: 'cloud-run-1', nodeId: 'a', requestId: 'req-1', message: 'Ship it?' }),
    );
    await settle(fixture, () => text(fixture).includes('Ship it?'), 'the approval card');
    expect(run.nodeStates().get('a')).toBe('waiting-approval');
    button(fixture, 'Approve').click();
    button(fixture, 'Stop').click();
    expect(sockets[0]!.sent.map((text) => JSON.parse(text))).toEqual([
      { type: 'approval', requestId: 'req-1', approved: true },
      { type: 'stop' },
    ]);
  });

  it('downloads a file of a deployed run from the worker, and says so when neither keeps it', async () => {
    const { fixture, workflowId, toast } = await setUp();
    worker.artifacts.set(`${workflowId}/cloud-run-1/f1`, {
      artifact: { id: 'f1', name: 'label.pdf' },
      base64: Buffer.from('%PDF-1.7').toString('base64'),
    });
    const blobs: Blob[] = [];
    const names: string[] = [];
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => (blobs.push(b), 'blob:x'), revokeObjectURL: () => undefined }));
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    const panel = fixture.componentInstance;
    await panel.downloadFile({ runId: 'cloud-run-1', id: 'f1', name: 'label.pdf', mimeType: 'application/pdf' });
    expect(names).toEqual(['label.pdf']);
    expect([blobs[0]!.type, await blobText(blobs[0]!)]).toEqual(['application/pdf', '%PDF-1.7']);

    await panel.downloadFile({ runId: 'cloud-run-1', id: 'gone', name: 'old.csv' });
    expect(toast.entries().map((t) => [t.summary, t.detail])).toEqual([['File unavailable', 'old.csv is no longer stored for this run.']]);
    expect(names).toEqual(['label.pdf']);
  });

  it("draws a growing trace at the next frame, and a reset run's empty trace at once", async () => {
    const { fixture, run } = await setUp(false);
    const labels = () => {
      fixture.detectChanges();
      return [...(fixture.nativeElement as HTMLElement).querySelectorAll('.zelkor-runs__entry-label')].map((e) => e.textContent!.trim());
    };
    const event = (type: string, fields: Record<string, unknown> = {}) => ({ type, runId: 'r1', at: 1, ...fields }) as RunEvent;
    run.apply(event('run-started'));
    run.apply(event('run-completed', { output: 'done' }));
    expect(labels(), 'before the frame').toEqual([]);
    await new Promise((r) => setTimeout(r, FRAME_FALLBACK_MS + 20));
    expect(labels()).toEqual(['Run started', 'Run completed']);
    run.reset();
    expect(labels()).toEqual([]);
    expect(text(fixture)).toContain('No run yet. Enter a task and press Run.');
  });

  it('without a cloud asks no worker and lists only local runs', async () => {
    const { fixture } = await setUp(false);
    await fixture.componentInstance.refresh();
    fixture.detectChanges();
    expect(worker.requests).toEqual([]);
    expect(text(fixture)).toContain('No runs recorded yet for this workflow.');
  });
});
