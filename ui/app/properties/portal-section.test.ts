import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CloudDeployService } from '../cloud';
import { ToastService } from '../frame';
import { SettingsService } from '../settings';
import { McpOAuthService } from '../tools';
import { teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { renderPropertiesForm } from './testing/form-harness';

afterEach(() => {
  vi.unstubAllGlobals();
  teardownWorkflowTestBed();
});

async function render() {
  const openExternal = vi.fn(async (_url: string) => undefined);
  const form = await renderPropertiesForm({ providers: [{ provide: McpOAuthService, useValue: { openExternal } }] });
  const toast = TestBed.inject(ToastService);
  // A shown toast starts its dismiss timer, which every settle would then wait out.
  const warning = vi.spyOn(toast, 'warning').mockReturnValue(0);
  const success = vi.spyOn(toast, 'success').mockReturnValue(0);
  const button = (text: string) => [...form.el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
  return { ...form, openExternal, warning, success, button };
}

describe('portal trigger section', () => {
  it('the slug is stored as typed in slug form, and the address appears once there is a base', async () => {
    const { el, add, data, type, settle, openExternal } = await render();
    const node = await add('trigger-portal');
    expect(el.textContent).toContain('Assigned automatically if you leave it empty.');
    await type('#panel-portal-slug', 'My Portal!!');
    expect(data(node.id)['slug']).toBe('my-portal-');
    expect(el.querySelector<HTMLInputElement>('#panel-portal-slug')!.value).toBe('my-portal-');
    expect(el.textContent).toContain('Live once you publish from the Portal panel.');
    expect(el.querySelector('[aria-label="Portal address"]')).toBeNull();
    TestBed.inject(SettingsService).cloudProvider.set('cloudflare');
    TestBed.inject(CloudDeployService).setWorkerUrl('https://worker.example.dev/');
    await settle();
    expect(el.querySelector<HTMLInputElement>('[aria-label="Portal address"]')!.value).toBe('https://worker.example.dev/p/my-portal-');
    el.querySelector<HTMLButtonElement>('button[title="Open portal"]')!.click();
    await settle();
    expect(openExternal).toHaveBeenCalledWith('https://worker.example.dev/p/my-portal-');
  });

  it('the wand suggests a slug from the workflow name, or asks for a name first', async () => {
    const { el, add, data, settle, warning, workflow } = await render();
    const node = await add('trigger-portal');
    workflow.renameActive('');
    await settle();
    el.querySelector<HTMLButtonElement>('button[title="Suggest from the workflow name"]')!.click();
    expect(warning).toHaveBeenCalledWith('Name this workflow first', 'The address is derived from the workflow name.');
    workflow.renameActive('  Customer Support! ');
    await settle();
    el.querySelector<HTMLButtonElement>('button[title="Suggest from the workflow name"]')!.click();
    expect(data(node.id)['slug']).toBe('customer-support');
  });

  it('form fields: three adds give field1-field3; after removing the second the next is field3 again', async () => {
    const { el, add, data, settle, button, workflow } = await render();
    const node = await add('trigger-portal');
    workflow.updateNodeData(node.id, { mode: 'form', fields: [] });
    await settle();
    expect(el.textContent).toContain('Add at least one field for a form portal.');
    button('Add a field').click();
    button('Add a field').click();
    button('Add a field').click();
    await settle();
    const keys = () => (data(node.id)['fields'] as { key: string }[]).map((f) => f.key);
    expect(keys()).toEqual(['field1', 'field2', 'field3']);
    el.querySelectorAll<HTMLButtonElement>('button[title="Remove field"]')[1].click();
    await settle();
    button('Add a field').click();
    await settle();
    expect(keys()).toEqual(['field1', 'field3', 'field3']);
    el.querySelectorAll<HTMLButtonElement>('button[title="Move up"]')[1].click();
    await settle();
    expect((data(node.id)['fields'] as { label: string }[]).map((f) => f.label)).toEqual(['Field 3', 'Field 1', 'Field 3']);
  });

  it('a select field splits its options; the rate clears to 10; embed hints follow the origins', async () => {
    const { el, add, data, settle, type, workflow, selection, fixture } = await render();
    const node = await add('trigger-portal');
    workflow.updateNodeData(node.id, { mode: 'form', fields: [{ key: 'team', label: 'Team', type: 'select' }] });
    await settle();
    await type('input[aria-label="Field 1 options"]', 'Sales, , Support ,Billing');
    expect(data(node.id)['fields']).toEqual([{ key: 'team', label: 'Team', type: 'select', options: ['Sales', 'Support', 'Billing'] }]);
    workflow.updateNodeData(node.id, { rateLimitPerMin: 30 });
    await settle();
    // What the number field hands over when it is emptied.
    const section = fixture.debugElement.queryAll((d) => d.componentInstance?.portalRateEntry !== undefined)[0].componentInstance;
    section.patch({ rateLimitPerMin: section.portalRateEntry(null) });
    expect(data(node.id)['rateLimitPerMin']).toBe(10);
    const other = await add('data-transform');
    selection.selectNode(node.id);
    await settle();
    expect(other.id).not.toBe(node.id);
    expect(el.querySelector<HTMLInputElement>('#panel-portal-rate')!.value).toBe('10');
    expect(el.textContent).toContain('Off by default: the page refuses to load inside a frame');
    workflow.updateNodeData(node.id, { embedEnabled: true });
    await settle();
    expect(el.textContent).toContain('Any website can embed this portal.');
    await type('#panel-portal-origins', 'https://a.test, https://b.test');
    expect(data(node.id)['embedOrigins']).toEqual(['https://a.test', 'https://b.test']);
    expect(el.textContent).toContain('Only these sites can embed it.');
  });
});

describe('execute-workflow section', () => {
  it('picks a saved workflow, opens it, and adds one error port however often it is turned on', async () => {
    const { add, data, settle, workflow, fixture, button } = await render();
    workflow.renameActive('Child');
    await workflow.saveActive();
    const childId = workflow.activeDoc()!.workflowId!;
    workflow.newWorkflow();
    await settle();
    const parentDocId = workflow.activeDocId()!;
    const node = await add('flow-execute-workflow');
    const section = fixture.debugElement.queryAll((d) => d.componentInstance?.setErrorPort !== undefined)[0].componentInstance;
    expect(button('Open Workflow').disabled).toBe(true);
    section.choose(childId);
    await settle();
    expect(data(node.id)).toMatchObject({ workflowId: childId, workflowName: 'Child' });
    button('Open Workflow').click();
    await settle();
    expect(workflow.activeDoc()!.workflowId).toBe(childId);
    workflow.activateDocument(parentDocId);
    await settle();
    section.setErrorPort(true);
    section.setErrorPort(true);
    const ports = () => workflow.graph().nodes.find((n) => n.id === node.id)!.ports;
    expect(ports().filter((p) => p.name === 'On error')).toHaveLength(1);
    expect(data(node.id)['errorPortId']).toBe(ports().find((p) => p.name === 'On error')!.id);
    section.setErrorPort(false);
    expect(ports().some((p) => p.name === 'On error')).toBe(false);
    expect(data(node.id)).not.toHaveProperty('errorPortId');
  });

  it('a deleted target shows as unavailable and warns when opened', async () => {
    const { el, add, settle, workflow, button, warning } = await render();
    const node = await add('flow-execute-workflow');
    workflow.updateNodeData(node.id, { workflowId: 'wf-gone', workflowName: 'Old child' });
    await settle();
    expect(el.textContent).toContain('Old child (unavailable)');
    button('Open Workflow').click();
    expect(warning).toHaveBeenCalledWith('Workflow unavailable', 'This target is not saved or embedded in the active workflow.');
    expect(el.textContent).toContain('A run allows 2 nested workflow levels.');
  });
});
