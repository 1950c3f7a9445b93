import 'fake-indexeddb/auto';
import { formatDate } from '@angular/common';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService, ToastService, VersionHistoryDialogService } from '../../frame';
import { LOCAL_STORAGE, USAGE_COUNTERS } from '../../shell';
import { FakeHostBridge, MemoryStorage, RecordingUsageCounters, provideFakeHostBridge } from '../../shell/testing';
import { STORAGE_CLOCK, STORAGE_IDB_FACTORY, StorageService } from '../storage.service';
import { oneNodeGraph, savedSpec } from '../testing/workflow-fakes';
import { WorkflowVersionService } from '../workflow-version.service';
import type { WorkflowGraph } from '../workflow.model';
import { WorkflowService } from '../workflow.service';
import { VersionHistoryDialog } from './version-history-dialog.component';

const T0 = Date.UTC(2026, 2, 1, 9, 0, 0);
const MIN = 60_000;
/** How the dialog writes a time, in the machine's own zone. */
const shown = (ms: number, format: string) => formatDate(ms, format, 'en-US');

/** The start node plus a writer handed off to. */
function twoNodeGraph(): WorkflowGraph {
  const graph = oneNodeGraph();
  return {
    nodes: [
      ...graph.nodes,
      {
        id: 'n2',
        name: 'Writer',
        kind: 'agent',
        category: 'agent',
        icon: 'ti ti-pencil',
        position: { x: 300, y: 0 },
        ports: [{ id: 'n2-in', name: 'In', role: 'message-in' }],
        data: {},
      },
    ],
    connections: [{ id: 'c1', outputId: 'n1-out', inputId: 'n2-in', kind: 'handoff' }],
  };
}

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

/**
 * A library holding "Flow" (wf-1) saved twice, first with one node, then with two, and opened in a tab; and
 * "Empty" (wf-2) without versions.
 */
async function setup(): Promise<{
  fixture: ComponentFixture<VersionHistoryDialog>;
  el: HTMLElement;
  workflow: WorkflowService;
  dialog: VersionHistoryDialogService;
  confirm: ConfirmDialogService;
  toasts: () => string[];
  settle: () => Promise<void>;
}> {
  let now = T0;
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      { provide: USAGE_COUNTERS, useValue: new RecordingUsageCounters() },
      { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
      { provide: STORAGE_CLOCK, useValue: () => (now += MIN) },
    ],
  });
  const storage = TestBed.inject(StorageService);
  const versions = TestBed.inject(WorkflowVersionService);
  const first = savedSpec('wf-1', 'Flow');
  const second = { ...savedSpec('wf-1', 'Flow', '2026-03-01T10:00:00.000Z'), graph: twoNodeGraph() };
  await versions.recordSave(first, 'manual');
  await versions.recordSave(second, 'autosave');
  await storage.saveWorkflow(second);
  await storage.saveWorkflow(savedSpec('wf-2', 'Empty'));
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  workflow.openWorkflow('wf-1');

  const fixture = TestBed.createComponent(VersionHistoryDialog);
  const el = fixture.nativeElement as HTMLElement;
  const settle = async () => {
    for (let i = 0; i < 3; i++) {
      fixture.detectChanges();
      await fixture.whenStable();
      await new Promise((r) => setTimeout(r, 0));
    }
    fixture.detectChanges();
  };
  await settle();
  const toast = TestBed.inject(ToastService);
  return {
    fixture,
    el,
    workflow,
    dialog: TestBed.inject(VersionHistoryDialogService),
    confirm: TestBed.inject(ConfirmDialogService),
    toasts: () => toast.entries().map((t) => `${t.summary}: ${t.detail}`),
    settle,
  };
}

// Only layout white space is folded: a formatted time keeps its narrow no-break space.
const text = (el: HTMLElement, selector: string) =>
  [...el.querySelectorAll(selector)].map((n) => n.textContent!.replace(/[ \n]+/g, ' ').trim());
const button = (el: HTMLElement, label: string) =>
  [...el.querySelectorAll<HTMLButtonElement>('.zelkor-history__btn')].find((b) => b.textContent!.includes(label))!;

describe('version history dialog', () => {
  it('draws nothing until opened, then lists the versions newest first with the newest compared with the library copy', async () => {
    const { el, dialog, settle } = await setup();
    expect(el.querySelector('[role="dialog"]')).toBeNull();
    dialog.open('wf-1');
    await settle();
    expect(text(el, '.zelkor-modal__subtitle')).toEqual(['Flow - saved edits that survive restarts.']);
    expect(text(el, '.zelkor-history__version-label')).toEqual(['Autosave', 'Saved']);
    expect(text(el, '.zelkor-history__version-date')).toEqual([
      shown(T0 + 2 * MIN, 'MMM d, y, h:mm a'),
      shown(T0 + MIN, 'MMM d, y, h:mm a'),
    ]);
    expect(
      [...el.querySelectorAll('.zelkor-history__version')].map((b) => b.querySelector('.zelkor-history__latest')?.textContent),
    ).toEqual(['Latest', undefined]);
    expect([...el.querySelectorAll('.zelkor-history__version')].map((b) => b.getAttribute('aria-pressed'))).toEqual(['true', 'false']);
    expect(text(el, '.zelkor-history__count')).toEqual(['0 changes']);
    expect(text(el, '.zelkor-history__same strong, .zelkor-history__same span')).toEqual([
      'This is the current workflow',
      'No structural differences found.',
    ]);
    expect([button(el, 'Preview on canvas').disabled, button(el, 'Restore this version').disabled]).toEqual([false, true]);
  });

  it('an older version shows what restoring it would undo; restoring asks, then puts it into the open tab', async () => {
    const { el, workflow, dialog, confirm, toasts, settle } = await setup();
    dialog.open('wf-1');
    await settle();
    el.querySelectorAll<HTMLButtonElement>('.zelkor-history__version')[1]!.click();
    await settle();
    expect(text(el, '.zelkor-history__detail-sub')).toEqual([`Snapshot from ${shown(T0 + MIN, 'medium')}`]);
    expect(text(el, '.zelkor-history__count')).toEqual(['2 changes']);
    expect(text(el, '.zelkor-history__change')).toEqual(['Added agent "Writer"', 'Added handoff from "Start" to "Writer"']);
    expect([...el.querySelectorAll('.zelkor-history__change i')].map((i) => i.className)).toEqual(['ti ti-plus', 'ti ti-plus']);

    const ask = vi.spyOn(confirm, 'confirm').mockResolvedValueOnce(false);
    button(el, 'Restore this version').click();
    await settle();
    expect(ask).toHaveBeenCalledWith({
      title: 'Restore this version?',
      message: 'The current workflow will be saved as a safety version before this snapshot becomes current.',
      confirmLabel: 'Restore',
      cancelLabel: 'Cancel',
    });
    expect(workflow.graph().nodes.map((n) => n.name)).toEqual(['Start', 'Writer']);

    ask.mockResolvedValueOnce(true);
    button(el, 'Restore this version').click();
    // The toast is read before settling, which waits out its life.
    await vi.waitFor(() => expect(toasts()).toEqual(['Version restored: The selected snapshot is now the current workflow.']));
    await settle();
    expect(workflow.graph().nodes.map((n) => n.name)).toEqual(['Start']);
    expect(workflow.library().find((s) => s.id === 'wf-1')!.graph.nodes).toHaveLength(1);
    expect(text(el, '.zelkor-history__version-label')).toEqual(['Restored', 'Autosave', 'Saved']);
    expect(text(el, '.zelkor-history__same strong, .zelkor-history__same span')).toEqual([
      'This is the current workflow',
      'No structural differences found.',
    ]);
  });

  it('a workflow without versions says how to make one, and nothing can be previewed or restored', async () => {
    const { el, dialog, settle } = await setup();
    dialog.open('wf-2');
    await settle();
    expect(text(el, '.zelkor-history__note')).toEqual([
      'No versions yet. Save this workflow to create one.',
      'Select a version to inspect it.',
    ]);
    expect([button(el, 'Preview on canvas').disabled, button(el, 'Restore this version').disabled]).toEqual([true, true]);
  });

  it('a history that cannot be read says so instead of showing another workflow\u2019s versions', async () => {
    const { el, dialog, toasts, settle } = await setup();
    dialog.open('wf-1');
    await settle();
    dialog.close();
    vi.spyOn(TestBed.inject(StorageService), 'listWorkflowVersions').mockRejectedValue(new Error('IndexedDB request failed.'));
    dialog.open('wf-2');
    await settle();
    expect(text(el, '.zelkor-history__version')).toEqual([]);
    expect(text(el, '.zelkor-history__note')[0]).toBe('No versions yet. Save this workflow to create one.');
    expect(toasts()).toEqual(['Version history unavailable: The saved versions of this workflow could not be read.']);
  });

  it('Preview on canvas opens the snapshot as a read-only tab and closes the dialog', async () => {
    const { el, workflow, dialog, settle } = await setup();
    dialog.open('wf-1');
    await settle();
    el.querySelectorAll<HTMLButtonElement>('.zelkor-history__version')[1]!.click();
    await settle();
    button(el, 'Preview on canvas').click();
    await settle();
    expect(dialog.visible()).toBe(false);
    expect(workflow.activeDoc()).toMatchObject({ readOnly: true, workflowId: null });
    expect(workflow.activeName()).toMatch(/^Flow - version /);
    expect(workflow.graph().nodes).toHaveLength(1);
  });

  it.each([
    ['the close button', (el: HTMLElement) => el.querySelector<HTMLButtonElement>('.zelkor-modal__close')!.click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a click beside the card', (el: HTMLElement) => el.querySelector<HTMLElement>('.zelkor-modal__backdrop')!.click()],
  ])('%s closes it', async (_label, act) => {
    const { el, dialog, settle } = await setup();
    dialog.open('wf-1');
    await settle();
    act(el);
    await settle();
    expect([dialog.visible(), el.querySelector('[role="dialog"]')]).toEqual([false, null]);
  });

  it('while the restore question is up, Escape and a click beside it leave the dialog open', async () => {
    const { el, dialog, confirm, settle } = await setup();
    dialog.open('wf-1');
    await settle();
    void confirm.confirm({ title: 'Restore this version?', message: '' });
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    el.querySelector<HTMLElement>('.zelkor-modal__backdrop')!.click();
    await settle();
    expect(dialog.visible()).toBe(true);
  });
});
