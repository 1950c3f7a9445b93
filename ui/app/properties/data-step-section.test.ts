import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConnectionStore, type ConnectionSummary } from '../connections';
import { connectionSummary as summary } from './testing/connection-summaries';
import { PanelLayoutService } from '../frame';
import { teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { EXPRESSION_CHECK_MS } from './logic';
import { renderPropertiesForm } from './testing/form-harness';

afterEach(() => {
  vi.useRealTimers();
  teardownWorkflowTestBed();
});

function connections(list: ConnectionSummary[] | Error) {
  const calls = { count: 0 };
  const store = {
    list: async () => {
      calls.count++;
      if (list instanceof Error) throw list;
      return list;
    },
  };
  return { calls, provider: { provide: ConnectionStore, useValue: store } };
}

const buttonTitled = (el: HTMLElement, title: string) => el.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;

describe('HTTP request section', () => {
  it('stores method, address, query and header rows, and removes a row', async () => {
    const { el, add, data, type, settle } = await renderPropertiesForm();
    const node = await add('data-http-request');
    expect(el.textContent).toContain('No query parameters. Values are encoded exactly once.');
    await type('input[aria-label="Request URL or path"]', '/v1/contacts?since={{since}}');
    buttonTitled(el, 'Add a query parameter').click();
    await settle();
    await type('input[aria-label="Query parameter 1 name"]', 'updated_since');
    await type('input[aria-label="Query parameter 1 value"]', '{{since}}');
    buttonTitled(el, 'Add a header').click();
    buttonTitled(el, 'Add a header').click();
    await settle();
    await type('input[aria-label="Header 2 name"]', 'Accept');
    expect(data(node.id)).toMatchObject({
      url: '/v1/contacts?since={{since}}',
      query: [{ key: 'updated_since', value: '{{since}}' }],
      headers: [
        { key: '', value: '' },
        { key: 'Accept', value: '' },
      ],
    });
    el.querySelectorAll<HTMLButtonElement>('button[title="Remove header"]')[0].click();
    await settle();
    expect(data(node.id)['headers']).toEqual([{ key: 'Accept', value: '' }]);
  });

  it('extra success codes keep the numbers only; an emptied field removes them', async () => {
    const { add, data, type } = await renderPropertiesForm();
    const node = await add('data-http-request');
    await type('#panel-step-success-codes', '404, abc, 409');
    expect(data(node.id)['successCodes']).toEqual([404, 409]);
    await type('#panel-step-success-codes', '');
    expect(data(node.id)).not.toHaveProperty('successCodes');
  });

  it('body mode none shows no template, a JSON body shows one, multipart the file parts instead', async () => {
    const { el, add, workflow, settle } = await renderPropertiesForm();
    const node = await add('data-http-request');
    const template = () => el.querySelector('textarea[aria-label="Request body template"]');
    expect(template()).toBeNull();
    workflow.updateNodeData(node.id, { bodyMode: 'json' });
    await settle();
    expect(template()).not.toBeNull();
    workflow.updateNodeData(node.id, { bodyMode: 'multipart' });
    await settle();
    expect(template()).toBeNull();
    expect(el.textContent).toContain('File parts');
  });
});

describe('connection picker', () => {
  it('reads the list on every selection and flags an id no offered connection has', async () => {
    const { calls, provider } = connections([summary('conn-crm', 'CRM', 'http', ['token'], 1)]);
    const { el, add, type, selection, settle, data } = await renderPropertiesForm({ desktop: true, providers: [provider] });
    const a = await add('data-http-request');
    const before = calls.count;
    await add('data-sql-query');
    selection.selectNode(a.id);
    await settle();
    expect(calls.count).toBeGreaterThanOrEqual(before + 2);
    await type('#panel-step-connection', ' conn-x ');
    expect(data(a.id)['connectionId']).toBe('conn-x');
    expect(el.querySelector('.zelkor-props__issue')?.textContent).toContain('"conn-x" matches no known connection on this host.');
    await type('#panel-step-connection', 'conn-crm');
    expect(el.textContent).not.toContain('matches no known connection');
  });

  it('in the browser no connection type runs, so a stored id is flagged', async () => {
    const { provider } = connections([summary('conn-crm', 'CRM', 'http', ['token'], 1)]);
    const { el, add, workflow, settle } = await renderPropertiesForm({ providers: [provider] });
    const node = await add('data-http-request');
    workflow.updateNodeData(node.id, { connectionId: 'conn-crm' });
    await settle();
    expect(el.textContent).toContain('"conn-crm" matches no known connection on this host.');
  });

  it('a failed list read offers nothing', async () => {
    const { provider } = connections(new Error('keychain locked'));
    const { el, add, workflow, settle } = await renderPropertiesForm({ desktop: true, providers: [provider] });
    const node = await add('data-sql-query');
    workflow.updateNodeData(node.id, { connectionId: 'conn-pg' });
    await settle();
    expect(el.textContent).toContain('"conn-pg" matches no known connection on this host.');
  });

  it('"Manage connections" reveals the connections tab', async () => {
    const { el, add, settle } = await renderPropertiesForm();
    await add('data-http-request');
    const reveal = vi.spyOn(TestBed.inject(PanelLayoutService), 'reveal');
    [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Manage connections')!.click();
    await settle();
    expect(reveal).toHaveBeenCalledWith('connections');
  });
});

describe('SQL query, retry and error port', () => {
  it('checks a parameter expression after the pause, and a removal clears the issues', async () => {
    const { el, add, data, settle } = await renderPropertiesForm();
    const node = await add('data-sql-query');
    buttonTitled(el, 'Add a parameter').click();
    await settle();
    vi.useFakeTimers();
    const input = el.querySelector<HTMLInputElement>('input[aria-label="Parameter 1 expression"]')!;
    input.value = 'a = 1';
    input.dispatchEvent(new Event('input'));
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    vi.useRealTimers();
    await settle();
    expect(data(node.id)['params']).toEqual([{ name: '', expression: 'a = 1' }]);
    expect(el.querySelector('.zelkor-props__issue')?.textContent).toContain("Unexpected character '='");
    buttonTitled(el, 'Remove parameter').click();
    await settle();
    expect(data(node.id)['params']).toEqual([]);
    expect(el.querySelector('.zelkor-props__issue')).toBeNull();
    expect(el.textContent).toContain('Each parameter binds an expression evaluated against the incoming payload.');
  });

  it('a retry field merges into the policy; the error port can be unrouted and routed again', async () => {
    const { el, add, data, settle, fixture } = await renderPropertiesForm();
    const node = await add('data-http-request');
    const errorPort = node.ports.find((p) => p.name === 'On error')!;
    expect(data(node.id)['errorPortId']).toBe(errorPort.id);
    const sections = fixture.debugElement.queryAll((d) => d.componentInstance?.patchRetry !== undefined);
    const retry = sections.find((d) => d.componentInstance.part() === 'retry')!.componentInstance;
    retry.patchRetry({ retryOn: 'all' });
    retry.patchRetry({ backoffMs: undefined });
    expect(data(node.id)['retry']).toEqual({ maxAttempts: 3, idempotent: true, honorRetryAfter: true, retryOn: 'all' });
    const onError = sections.find((d) => d.componentInstance.part() === 'on-error')!.componentInstance;
    expect(onError.outPorts().map((o: { label: string }) => o.label)).toEqual(['None — fail the node', 'Response', 'On error']);
    onError.patch({ errorPortId: onError.portChoice('') });
    expect(data(node.id)).not.toHaveProperty('errorPortId');
    onError.patch({ errorPortId: onError.portChoice(errorPort.id) });
    await settle();
    expect(data(node.id)['errorPortId']).toBe(errorPort.id);
    expect(el.textContent).toContain('Failures leave through this port instead of failing the run.');
  });

  it('switching pagination from page to cursor and back restores the page defaults', async () => {
    const { add, data, fixture } = await renderPropertiesForm();
    const node = await add('data-http-request');
    const step = fixture.debugElement.queryAll((d) => d.componentInstance?.setPagination !== undefined)[0].componentInstance;
    step.setPagination('page');
    step.patchPage({ pageSize: 25 });
    expect(data(node.id)['pagination']).toMatchObject({ mode: 'page', pageSize: 25 });
    step.setPagination('cursor');
    step.setPagination('page');
    expect(data(node.id)['pagination']).toMatchObject({ mode: 'page', pageSize: 100, startPage: 1 });
  });
});
