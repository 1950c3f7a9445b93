import { DeferBlockBehavior, TestBed } from '@angular/core/testing';
import { By } from '@angular/platform-browser';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CANVAS_DOCUMENT_STORE, SelectionService } from '../canvas';
import { CloudDeployService } from '../cloud';
import { ConnectionStore } from '../connections';
import { SettingsDialogService, ToastService } from '../frame';
import { WorkflowService } from '../workflow';
import { oneNodeGraph, savedSpec, setupWorkflowTestBed, teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { DeliveryConfig } from './delivery-config.component';
import { ExpressionCheckService } from './expression-check.service';
import { FlowStepSection } from './flow-step-section.component';
import { EXPRESSION_CHECK_MS } from './logic';
import { renderPropertiesForm } from './testing/form-harness';

afterEach(() => {
  vi.useRealTimers();
  teardownWorkflowTestBed();
});

const render = (scope = 'panel') => renderPropertiesForm({ scope });

describe('properties form', () => {
  it('nothing selected: the workflow view; two selected: the placeholder; one: its header and identity fields', async () => {
    const { el, add, selection, settle, type, workflow } = await render();
    expect(el.textContent).toContain('Timeout (minutes)');
    expect(el.textContent).toContain('Select a node to edit its properties.');
    const a = await add('data-transform');
    expect(el.querySelector('.zelkor-props__head')?.textContent).toContain('Transform');
    await type('#panel-prop-name', 'Shape');
    await type('#panel-prop-description', 'Turns rows into a list');
    expect(workflow.graph().nodes[0]).toMatchObject({ name: 'Shape', description: 'Turns rows into a list' });
    const b = workflow.addNodeFromCatalog('data-transform', { x: 300, y: 0 })!;
    selection.selectNode(a.id);
    selection.selectNode(b.id, true);
    await settle();
    expect(el.textContent).toContain('Multiple nodes selected.');
    expect(el.querySelector('#panel-prop-name')).toBeNull();
  });

  it('the dialog scope prefixes every id, so panel and dialog never share one', async () => {
    const { el, add } = await render('dialog');
    await add('data-render-document');
    expect(el.querySelector('#dialog-prop-name')).not.toBeNull();
    expect(el.querySelector('#dialog-dlv-file-name')).not.toBeNull();
    expect(el.querySelector('[id^="panel-"]')).toBeNull();
  });

  it('a read-only document (a version snapshot): the fields are disabled', async () => {
    const { el, selection, workflow, settle } = await render();
    workflow.openVersionSnapshot(savedSpec('wf-1', 'Old', '2026-01-01T09:00:00.000Z', oneNodeGraph('n1')));
    selection.selectNode('n1');
    await settle();
    expect(workflow.activeReadOnly()).toBe(true);
    expect(el.querySelector<HTMLInputElement>('#panel-prop-name')!.disabled).toBe(true);
    selection.clear();
    await settle();
    expect(el.querySelector<HTMLInputElement>('#panel-wf-timeout')!.disabled).toBe(true);
  });

  it('pending expression checks and their issues belong to the node shown: another node clears them', async () => {
    vi.useFakeTimers();
    const { fixture, add } = await render();
    await add('data-transform');
    const checks = fixture.debugElement.injector.get(ExpressionCheckService);
    checks.schedule('transform:0', '$.a +');
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    expect(checks.issueText('transform:0')).not.toBeNull();
    checks.schedule('transform:1', '(');
    vi.useRealTimers();
    await add('data-transform');
    expect(checks.issues()).toEqual({});
  });
});

describe('delivery settings in the form', () => {
  it('render document: a margin and its clearing leave no layout; spaces-only Title is removed', async () => {
    const { fixture, add, data, type } = await render();
    const node = await add('data-render-document');
    const delivery = fixture.debugElement.query(By.directive(DeliveryConfig)).componentInstance as DeliveryConfig;
    delivery.setLayoutNumber('marginMm', 12, { min: 5, max: 50 });
    expect(data(node.id)['layout']).toEqual({ marginMm: 12 });
    // Typing 1 on the way to 12 stores nothing yet.
    delivery.setLayoutNumber('marginMm', 1, { min: 5, max: 50 });
    expect(data(node.id)['layout']).toEqual({ marginMm: 12 });
    delivery.setLayoutNumber('marginMm', null, { min: 5, max: 50 });
    expect('layout' in data(node.id)).toBe(false);
    await type('#panel-dlv-title', '  ');
    expect('title' in data(node.id)).toBe(false);
    await type('#panel-dlv-title', ' Q3 ');
    expect(data(node.id)['title']).toBe(' Q3 ');
  });

  it('notify: the e-mail fields show for e-mail only, their values stay when the channel changes, the key stays visible', async () => {
    const { el, add, data, type, workflow, settle } = await render();
    const node = await add('data-notify');
    workflow.updateNodeData(node.id, { channel: 'email' });
    await settle();
    await type('#panel-dlv-from', '   ');
    expect('from' in data(node.id)).toBe(false);
    await type('#panel-dlv-from', ' ops@example.com ');
    await type('#panel-dlv-attachments', 'document, , files ');
    expect(data(node.id)).toMatchObject({ from: ' ops@example.com ', attachments: ['document', 'files'] });
    workflow.updateNodeData(node.id, { channel: 'webhook' });
    await settle();
    expect(el.querySelector('#panel-dlv-from')).toBeNull();
    expect(el.querySelector('#panel-dlv-idempotency-key')).not.toBeNull();
    expect(data(node.id)['from']).toBe(' ops@example.com ');
  });
});

describe('decision settings in the form', () => {
  it('without a decision backend a decide-mode router says so, and the link opens the API keys page', async () => {
    const { el, add, workflow, settle } = await render();
    const node = await add('flow-router');
    expect(el.textContent).not.toContain('Orvalis is not configured.');
    workflow.updateNodeData(node.id, { mode: 'decide' });
    await settle();
    expect(el.textContent).toContain('Orvalis is not configured.');
    expect(el.textContent).toContain('This router falls back to keyword matching.');
    const link = [...el.querySelectorAll('button')].find((b) => b.textContent?.includes('Add a Kestrova key'))!;
    link.click();
    const dialog = TestBed.inject(SettingsDialogService);
    expect([dialog.visible(), dialog.activePageId()]).toEqual([true, 'api-keys']);
  });
});

describe('schedule settings in the form', () => {
  const radio = (el: HTMLElement, value: string) =>
    el.querySelector<HTMLInputElement>(`#panel-sched-freq-${value} input, input#panel-sched-freq-${value}`)!;
  const key = (el: HTMLElement, selector: string, k: string) =>
    el.querySelector(selector)!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));

  it('daily in Asia/Dubai at 09:00 stores 0 5 * * * with three next runs; Custom with an empty cron reads invalid', async () => {
    const { el, add, data, workflow, settle, type } = await render();
    const node = await add('trigger-schedule');
    workflow.updateNodeData(node.id, { timezone: 'Asia/Dubai', cron: '0 5 * * 1' });
    await settle();
    radio(el, 'daily').click();
    await settle();
    expect(data(node.id)).toMatchObject({ timezone: 'Asia/Dubai', cron: '0 5 * * *' });
    expect(el.querySelectorAll('.zelkor-props__schedule-run')).toHaveLength(3);
    expect(el.textContent).toContain('Every day at 09:00 Asia/Dubai');
    radio(el, 'custom').click();
    await settle();
    expect(data(node.id)['cron']).toBe('0 5 * * *');
    await type('#panel-sched-cron', '');
    expect(el.textContent).toContain('Invalid cron expression');
    expect(el.textContent).toContain('not set');
    expect(el.querySelectorAll('.zelkor-props__schedule-run')).toHaveLength(0);
  });

  it('arrow keys step and wrap; Custom on a simple cron lasts until another node is selected', async () => {
    const { el, add, data, workflow, settle, selection } = await render();
    const node = await add('trigger-schedule');
    workflow.updateNodeData(node.id, { timezone: 'UTC', cron: '57 0 * * *' });
    await settle();
    key(el, '#panel-sched-minute', 'ArrowUp');
    await settle();
    expect(data(node.id)['cron']).toBe('2 0 * * *');
    key(el, '#panel-sched-hour', 'ArrowDown');
    await settle();
    expect(data(node.id)['cron']).toBe('2 23 * * *');
    radio(el, 'custom').click();
    await settle();
    expect(el.querySelector('#panel-sched-cron')).not.toBeNull();
    const other = workflow.addNodeFromCatalog('trigger-schedule', { x: 300, y: 0 })!;
    selection.selectNode(other.id);
    await settle();
    selection.selectNode(node.id);
    await settle();
    expect(el.querySelector('#panel-sched-cron')).toBeNull();
    expect(el.querySelector<HTMLInputElement>('#panel-sched-hour')!.value).toBe('23');
  });
});

describe('webhook settings in the form', () => {
  it('the invoke address needs a worker URL and a saved workflow; copy says so; the note is stored as typed', async () => {
    const { el, add, data, workflow, settle, type } = await render();
    const node = await add('trigger-webhook');
    expect(el.textContent).toContain('Set the worker URL in the cloud settings and save the workflow to see the invoke URL.');
    TestBed.inject(CloudDeployService).setWorkerUrl('https://worker.example.dev/');
    await settle();
    expect(el.querySelector('[aria-label="Webhook invoke URL"]')).toBeNull();
    workflow.renameActive('Hooks');
    await workflow.saveActive();
    await settle();
    const id = workflow.activeDoc()!.workflowId!;
    const url = `https://worker.example.dev/agents/workflow-agent/${encodeURIComponent(id)}/trigger`;
    expect(el.querySelector<HTMLInputElement>('[aria-label="Webhook invoke URL"]')!.value).toBe(url);
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    el.querySelector<HTMLButtonElement>('[aria-label="Copy webhook URL"]')!.click();
    await new Promise((resolve) => setTimeout(resolve));
    const toasts = TestBed.inject(ToastService);
    expect(writeText).toHaveBeenCalledWith(url);
    expect(toasts.entries().at(-1)).toMatchObject({ summary: 'Webhook URL copied', detail: url });
    writeText.mockRejectedValueOnce(new Error('denied'));
    el.querySelector<HTMLButtonElement>('[aria-label="Copy webhook URL"]')!.click();
    await new Promise((resolve) => setTimeout(resolve));
    expect(toasts.entries().at(-1)).toMatchObject({ summary: 'Could not copy', detail: 'Copy the address from the field instead.' });
    vi.unstubAllGlobals();
    await type('#panel-webhook-note', ' CRM sync ');
    expect(data(node.id)['path']).toBe(' CRM sync ');
  });
});

describe('port lists in the form', () => {
  it('a router keeps two routes; Add gives Route C and Route D; renaming and removing edit the ports and their links', async () => {
    const { el, add, workflow, settle } = await render();
    const node = await add('flow-router');
    const removes = () => [...el.querySelectorAll<HTMLButtonElement>('button[title="Remove"]')];
    const outs = () =>
      workflow
        .graph()
        .nodes.find((n) => n.id === node.id)!
        .ports.filter((p) => p.role === 'message-out');
    expect(el.textContent).toContain('Routes');
    expect(removes().map((b) => b.disabled)).toEqual([true, true]);
    const addButton = [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Add')!;
    addButton.click();
    addButton.click();
    await settle();
    expect(outs().map((p) => p.name)).toEqual(['Route A', 'Route B', 'Route C', 'Route D']);
    const rename = el.querySelector<HTMLInputElement>('[aria-label="Rename Route C"]')!;
    rename.value = 'Escalate';
    rename.dispatchEvent(new Event('input'));
    await settle();
    expect(outs()[2].name).toBe('Escalate');
    const target = workflow.addNodeFromCatalog('data-transform', { x: 300, y: 0 })!;
    const link = workflow.addConnection(outs()[0].id, target.ports.find((p) => p.role === 'message-in')!.id);
    expect(link).not.toBeNull();
    await settle();
    removes()[0].click();
    await settle();
    expect(outs().map((p) => p.name)).toEqual(['Route B', 'Escalate', 'Route D']);
    expect(workflow.graph().connections.some((c) => c.id === link!.id)).toBe(false);
  });
});

describe('flow step settings in the form', () => {
  it('for-each shows its defaults, unticking continue stores false; clearing concurrency stores 1', async () => {
    const { el, add, data, fixture, settle } = await render();
    const node = await add('flow-for-each');
    const box = el.querySelector<HTMLInputElement>('#panel-flow-continue')!;
    expect(box.checked).toBe(true);
    box.click();
    await settle();
    expect(data(node.id)['continueOnError']).toBe(false);
    const section = fixture.debugElement.query(By.directive(FlowStepSection)).componentInstance as FlowStepSection;
    section.setConcurrency(null);
    expect(data(node.id)['concurrency']).toBe(1);
    section.setConcurrency(5);
    expect(data(node.id)['concurrency']).toBe(5);
    section.setConcurrency(null);
    expect(data(node.id)['concurrency']).toBe(1);
  });

  it.each([
    ['flow-approval', '#panel-flow-message', 'message', 'Check the figures'],
    ['flow-wait-event', '#panel-flow-correlation', 'correlationKey', 'signed:{{jobId}}'],
    ['flow-wait-event', '#panel-flow-message', 'message', 'Waiting for the form'],
    ['flow-ask-user', '#panel-flow-question', 'question', 'Approve for {{customer}}?'],
    ['flow-ask-user', '#panel-flow-response-key', 'responseKey', 'answer'],
    ['flow-for-each', '#panel-flow-items-path', 'itemsPath', 'data.jobs'],
  ])('%s: typing into %s stores %s', async (entry, selector, key, text) => {
    const { add, data, type } = await render();
    const node = await add(entry);
    await type(selector, text);
    expect(data(node.id)[key]).toBe(text);
  });

  it('ask-user shows the default response key; wait-event shows a 0 timeout', async () => {
    const { el, add } = await render();
    await add('flow-ask-user');
    expect(el.querySelector<HTMLInputElement>('#panel-flow-response-key')!.value).toBe('userResponse');
    await add('flow-wait-event');
    expect(el.querySelector<HTMLInputElement>('#panel-flow-timeout')!.value).toBe('0');
  });
});
