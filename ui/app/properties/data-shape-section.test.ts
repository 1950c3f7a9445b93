import { afterEach, describe, expect, it, vi } from 'vitest';
import { teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { DataShapeSection } from './data-shape-section.component';
import { EXPRESSION_CHECK_MS } from './logic';
import { renderPropertiesForm } from './testing/form-harness';
import { By } from '@angular/platform-browser';

afterEach(() => {
  vi.useRealTimers();
  teardownWorkflowTestBed();
});

async function render() {
  const form = await renderPropertiesForm();
  const section = () => form.fixture.debugElement.query(By.directive(DataShapeSection)).componentInstance as DataShapeSection;
  const titled = (title: string) => form.el.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
  /** Types into a field and lets the delayed check run. */
  const typeChecked = async (selector: string, text: string) => {
    vi.useFakeTimers();
    const input = form.el.querySelector<HTMLInputElement>(selector)!;
    input.value = text;
    input.dispatchEvent(new Event('input'));
    vi.advanceTimersByTime(EXPRESSION_CHECK_MS);
    vi.useRealTimers();
    await form.settle();
  };
  return { ...form, section, titled, typeChecked };
}

describe('transform section', () => {
  it('checks a field expression after the pause; moving rows swaps them and clears the issues', async () => {
    const { el, add, data, settle, titled, typeChecked, type } = await render();
    const node = await add('data-transform');
    expect(el.textContent).toContain('Add at least one field.');
    titled('Add a field').click();
    titled('Add a field').click();
    await settle();
    await type('input[aria-label="Field 1 target"]', 'first');
    await typeChecked('input[aria-label="Field 1 expression"]', 'a = 1');
    expect(el.querySelector('.zelkor-props__issue')?.textContent).toContain("Unexpected character '=' (use '==' to compare)");
    el.querySelectorAll<HTMLButtonElement>('button[title="Move down"]')[0].click();
    await settle();
    expect((data(node.id)['fields'] as { target: string }[]).map((f) => f.target)).toEqual(['', 'first']);
    expect(el.querySelector('.zelkor-props__issue')).toBeNull();
    expect(el.querySelectorAll<HTMLButtonElement>('button[title="Move up"]')[0].disabled).toBe(true);
    expect(el.querySelectorAll<HTMLButtonElement>('button[title="Move down"]')[1].disabled).toBe(true);
  });

  it('a default is kept as typed and an empty one removed; the empty cast removes the cast', async () => {
    const { add, data, settle, titled, type, section } = await render();
    const node = await add('data-transform');
    titled('Add a field').click();
    await settle();
    await type('input[aria-label="Field 1 default"]', '0');
    section().editRow('fields', 0, { cast: 'number' });
    expect(data(node.id)['fields']).toEqual([{ target: '', expression: '', default: '0', cast: 'number' }]);
    await type('input[aria-label="Field 1 default"]', '');
    section().editRow('fields', 0, { cast: undefined });
    expect(data(node.id)['fields']).toEqual([{ target: '', expression: '' }]);
  });

  it('lookups: an array is refused and keeps the stored tables; a blank text removes them; another node drops the draft', async () => {
    const { el, add, data, type, workflow, settle, selection } = await render();
    const node = await add('data-transform');
    workflow.updateNodeData(node.id, { lookups: { regions: { N: 'North' } } });
    await settle();
    const field = () => el.querySelector<HTMLTextAreaElement>('#panel-shape-lookups')!;
    expect(field().value).toBe('{\n  "regions": {\n    "N": "North"\n  }\n}');
    await type('#panel-shape-lookups', '[1]');
    expect(el.textContent).toContain('Expected a JSON object of named tables.');
    expect(data(node.id)['lookups']).toEqual({ regions: { N: 'North' } });
    await type('#panel-shape-lookups', '{"a":');
    expect(el.querySelector('.zelkor-props__issue')?.textContent?.length).toBeGreaterThan(0);
    const other = await add('data-transform');
    selection.selectNode(node.id);
    await settle();
    expect(field().value).toContain('"regions"');
    expect(el.textContent).not.toContain('Expected a JSON object');
    await type('#panel-shape-lookups', '  ');
    expect(data(node.id)).not.toHaveProperty('lookups');
    expect(other.id).not.toBe(node.id);
  });
});

describe('aggregate section', () => {
  it('switching group to join and back keeps the group spec; a metric set to count hides but keeps its path', async () => {
    const { el, add, data, settle, section, titled, type } = await render();
    const node = await add('data-aggregate');
    await type('#panel-shape-group-by', 'region, , status');
    titled('Add a metric').click();
    await settle();
    section().editMetric(0, { fn: 'sum' });
    await settle();
    await type('input[aria-label="Metric 1 source path"]', 'amount');
    section().editMetric(0, { fn: 'count' });
    await settle();
    expect(el.querySelector('input[aria-label="Metric 1 source path"]')).toBeNull();
    const group = { by: ['region', 'status'], metrics: [{ name: 'metric1', fn: 'count', path: 'amount' }] };
    expect(data(node.id)['group']).toEqual(group);
    section().setOp('join');
    await settle();
    await type('#panel-shape-left-key', 'id');
    section().setOp('group');
    expect(data(node.id)).toMatchObject({ op: 'group', group, join: { leftKey: 'id', type: 'inner' } });
  });

  it('pivot: a fill value 0 is a number, n/a is text, empty columns remove the list', async () => {
    const { add, data, settle, section, type } = await render();
    const node = await add('data-aggregate');
    section().setOp('pivot');
    await settle();
    await type('#panel-shape-fill', '0');
    expect(data(node.id)['pivot']).toMatchObject({ fill: 0 });
    await type('#panel-shape-fill', 'n/a');
    expect(data(node.id)['pivot']).toMatchObject({ fill: 'n/a' });
    await type('#panel-shape-columns', 'north_open, north_closed');
    expect(data(node.id)['pivot']).toMatchObject({ columns: ['north_open', 'north_closed'] });
    await type('#panel-shape-columns', '');
    expect(data(node.id)['pivot']).not.toHaveProperty('columns');
  });

  it('an empty countIf predicate is accepted; a broken one is flagged', async () => {
    const { el, add, settle, section, titled, typeChecked } = await render();
    await add('data-aggregate');
    titled('Add a metric').click();
    await settle();
    section().editMetric(0, { fn: 'countIf' });
    await settle();
    await typeChecked('input[aria-label="Metric 1 predicate"]', '');
    expect(el.querySelector('.zelkor-props__issue')).toBeNull();
    await typeChecked('input[aria-label="Metric 1 predicate"]', "item.status == 'open");
    expect(el.querySelector('.zelkor-props__issue')).not.toBeNull();
  });
});

describe('assert, state and notify sections', () => {
  it('assertions are numbered by the count after adding; route shows the failed-port list', async () => {
    const { el, add, data, settle, titled, workflow } = await render();
    const node = await add('data-assert');
    titled('Add an assertion').click();
    titled('Add an assertion').click();
    await settle();
    expect((data(node.id)['assertions'] as { name: string }[]).map((a) => a.name)).toEqual(['check1', 'check2']);
    expect(el.querySelector('#panel-shape-failed-port')).toBeNull();
    workflow.updateNodeData(node.id, { onBreach: 'route' });
    await settle();
    expect(el.textContent).toContain('With no wired port a breach falls back to failing the node.');
  });

  it('a state value expression is checked; an emptied time to live is removed', async () => {
    const { el, add, data, settle, section, typeChecked } = await render();
    const node = await add('data-state-set');
    await typeChecked('#panel-shape-value', 'max(');
    expect(data(node.id)['valueExpression']).toBe('max(');
    expect(el.querySelector('.zelkor-props__issue')).not.toBeNull();
    section().patch({ ttlSec: section().bounded(3600, 1) });
    section().patch({ ttlSec: section().bounded(null, 1) });
    await settle();
    expect(data(node.id)).not.toHaveProperty('ttlSec');
  });

  it('notify asks for a recipient only for email', async () => {
    const { el, add, workflow, settle } = await render();
    const node = await add('data-notify');
    expect(el.querySelector('#panel-shape-to')).toBeNull();
    workflow.updateNodeData(node.id, { channel: 'email' });
    await settle();
    expect(el.querySelector('#panel-shape-to')).not.toBeNull();
    expect(el.textContent).toContain('never the subject or the body');
  });
});
