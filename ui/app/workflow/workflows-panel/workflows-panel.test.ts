import { signal, type Provider } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { ToastService } from '../../frame';
import { SettingsService } from '../../settings';
import { CLOUD_BACKUPS, CLOUD_DEPLOYMENTS, type CloudBackupRestore, type CloudBackups } from '../cloud-state';
import { MemoryWorkflowStorage, savedSpec, setupWorkflowTestBed, teardownWorkflowTestBed } from '../testing/workflow-fakes';
import { WorkflowService } from '../workflow.service';
import { WorkflowsPanel } from './workflows-panel.component';
import { deleteMessage, restoreToast } from './workflows-panel.logic';

afterEach(teardownWorkflowTestBed);

async function render(
  specs = [savedSpec('wf-1', 'Older', '2026-01-01T09:00:00.000Z'), savedSpec('wf-2', 'Newer', '2026-02-01T09:00:00.000Z')],
  providers: Provider[] = [],
) {
  const storage = new MemoryWorkflowStorage();
  for (const s of specs) storage.rows.set(s.id, s);
  const bed = setupWorkflowTestBed({ storage, providers });
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  const fixture = TestBed.createComponent(WorkflowsPanel);
  fixture.detectChanges();
  await fixture.whenStable();
  const el = fixture.nativeElement as HTMLElement;
  const cardNames = () => [...el.querySelectorAll('.zelkor-workflows__card .zelkor-workflows__name')].map((n) => n.textContent?.trim());
  const button = (spec: string, label: string) =>
    el.querySelector<HTMLButtonElement>(`[data-workflow-id="${spec}"] button[aria-label="${label}"]`)!;
  // Success toasts close after 3 s, so the test does not wait for the zone to be idle.
  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
    fixture.detectChanges();
  };
  const toasts = () =>
    TestBed.inject(ToastService)
      .entries()
      .map((t) => t.summary);
  return { bed, workflow, fixture, el, cardNames, button, settle, toasts };
}

describe('workflows panel restore banner', () => {
  function backups(loaded: boolean, outcomes: Record<string, CloudBackupRestore>) {
    const restored: string[] = [];
    const view: CloudBackups = {
      backups: signal([{ workflowId: 'wf-a', name: 'A' }]),
      tombstones: signal([{ workflowId: 'wf-b', name: 'B' }]),
      loaded: signal(loaded),
      restore: async (workflowId, options) => {
        restored.push(`${workflowId}:${options.collision}`);
        return outcomes[workflowId];
      },
    };
    return { view, restored };
  }

  it('an empty library offers the backed-up and deleted copies, and restores them all', async () => {
    const { view, restored } = backups(true, {
      'wf-a': { outcome: 'restored', missingConnections: ['CRM'] },
      'wf-b': { outcome: 'failed', missingConnections: [] },
    });
    const { el, settle, toasts } = await render([], [{ provide: CLOUD_BACKUPS, useValue: view }]);
    expect(el.querySelector('.zelkor-workflows__banner-title')?.textContent?.trim()).toBe('2 workflows in your cloud backup');
    el.querySelector<HTMLButtonElement>('.zelkor-workflows__banner .zelkor-workflows__primary')!.click();
    await settle();
    expect(restored).toEqual(['wf-a:replace', 'wf-b:replace']);
    expect(toasts().length).toBe(1);
    expect(el.querySelector('.zelkor-workflows__banner')).toBeNull();
  });

  it.each([
    ['before the backup list is read', false, []],
    ['with workflows in the library', true, undefined],
  ])('no banner %s', async (_name, loaded, specs) => {
    const { view } = backups(loaded, {});
    const { el } = await render(specs, [{ provide: CLOUD_BACKUPS, useValue: view }]);
    expect(el.querySelector('.zelkor-workflows__banner')).toBeNull();
  });
});

describe('workflows panel', () => {
  it('lists the library newest first; a card click opens the workflow, an action click does not', async () => {
    const { workflow, el, cardNames, button, settle } = await render();
    expect(cardNames()).toEqual(['Newer', 'Older']);
    el.querySelector<HTMLElement>('[data-workflow-id="wf-1"]')!.click();
    expect(workflow.activeName()).toBe('Older');
    const tabs = workflow.documents().length;
    button('wf-2', 'Version history').click();
    await settle();
    expect(workflow.documents()).toHaveLength(tabs);
  });

  it('an empty library says so', async () => {
    const { el } = await render([]);
    expect(el.textContent).toContain('No saved workflows yet.');
    expect(el.textContent).toContain('Save one with Ctrl+S.');
  });

  it('rename asks with the current name and toasts the new one', async () => {
    const { bed, button, settle, cardNames, toasts } = await render();
    bed.promptAnswers.push('Fresh');
    button('wf-1', 'Rename').click();
    await settle();
    expect(bed.prompts).toEqual([{ title: 'Rename workflow' }]);
    expect(cardNames()).toEqual(['Newer', 'Fresh']);
    expect(toasts()).toEqual(['Renamed to \u201cFresh\u201d']);
  });

  it.each([
    ['confirm on, declined: kept', true, [false], 1, ['Newer', 'Older']],
    ['confirm on, accepted: removed', true, [true], 1, ['Newer']],
    ['confirm off: removed without asking', false, [], 0, ['Newer']],
  ])('delete, %s', async (_label, confirmSetting, answers, asked, left) => {
    const { bed, button, settle, cardNames } = await render();
    TestBed.inject(SettingsService).confirmWorkflowDelete.set(confirmSetting);
    bed.confirmAnswers.push(...answers);
    button('wf-1', 'Delete').click();
    await settle();
    expect(bed.confirms).toHaveLength(asked);
    if (asked) expect(bed.confirms[0]).toEqual({ title: 'Delete workflow?', message: deleteMessage('Older', false) });
    expect(cardNames()).toEqual(left);
  });

  it('a deployed workflow always asks, with the longer message, even with the setting off', async () => {
    const { bed, button, settle } = await render();
    TestBed.inject(SettingsService).confirmWorkflowDelete.set(false);
    bed.versions.deployed.set(new Set(['wf-1']));
    button('wf-1', 'Delete').click();
    await settle();
    expect(bed.confirms.map((c) => c.message)).toEqual([deleteMessage('Older', true)]);
  });

  it.each([
    ['not deployed here (the cloud client checks its own status)', new Set<string>()],
    ['deployed here', new Set(['wf-1'])],
  ])('delete asks the cloud client to tear down a deployment first: %s', async (_label, deployedHere) => {
    const { bed, button, settle, cardNames } = await render();
    TestBed.inject(SettingsService).confirmWorkflowDelete.set(false);
    bed.versions.deployed.set(deployedHere);
    bed.confirmAnswers.push(true);
    const purged: string[] = [];
    TestBed.inject(CLOUD_DEPLOYMENTS).purgeIfDeployed = async (id) => {
      purged.push(id);
      return true;
    };
    button('wf-1', 'Delete').click();
    await settle();
    expect(purged).toEqual(['wf-1']);
    expect(cardNames()).toEqual(['Newer']);
  });

  it('clicking a template twice opens two unsaved documents', async () => {
    const { workflow, el, settle } = await render();
    const card = el.querySelector<HTMLElement>('[data-template-id="tpl-support-triage"]')!;
    card.click();
    await settle();
    card.click();
    await settle();
    const opened = workflow.documents().filter((d) => d.name === 'Support triage (Orvalis)');
    expect(opened).toHaveLength(2);
    expect(opened.every((d) => d.dirty && d.workflowId === null)).toBe(true);
  });
});

describe('restore toast', () => {
  it.each([
    [
      'all restored, nothing missing',
      2,
      2,
      [],
      'success',
      'Restored 2 workflows',
      'Prompts, skills and connectors are not part of a backup.',
    ],
    [
      'one restored',
      1,
      1,
      ['CRM'],
      'success',
      'Restored 1 workflow',
      'Reconnect CRM before running them. Prompts, skills and connectors are not part of a backup.',
    ],
    [
      'some failed',
      1,
      3,
      ['A', 'B'],
      'warning',
      'Restored 1 of 3',
      '2 could not be restored. Reconnect A, B before running them. Prompts, skills and connectors are not part of a backup.',
    ],
  ] as const)('%s', (_label, restored, total, missing, severity, summary, detail) => {
    expect(restoreToast(restored, total, missing)).toEqual({ severity, summary, detail });
  });
});
