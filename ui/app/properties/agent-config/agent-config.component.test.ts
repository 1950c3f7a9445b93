import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PANEL_ACCESS, PanelLayoutService } from '../../frame';
import { CapabilityService } from '../../cloud';
import { WorkflowService } from '../../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed, type WorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import { SkillLibraryService } from '../skill-library.service';
import { MemoryLibraryStorage } from '../testing';
import { AgentConfig } from './agent-config.component';

let bed: WorkflowTestBed;
let storage: MemoryLibraryStorage;

beforeEach(async () => {
  // The decision section is a deferred block: its component is resolved before the module starts.
  TestBed.configureTestingModule({ imports: [AgentConfig] });
  await TestBed.compileComponents();
  storage = new MemoryLibraryStorage();
  bed = setupWorkflowTestBed({ desktop: true, storage, providers: [{ provide: PANEL_ACCESS, useExisting: CapabilityService }] });
});
afterEach(() => teardownWorkflowTestBed());

async function render(sections?: string[]) {
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  const added = workflow.addNodeFromCatalog('agent-writer', { x: 0, y: 0 })!;
  const agent = () => workflow.graph().nodes.find((n) => n.id === added.id)!;
  const fixture = TestBed.createComponent(AgentConfig);
  fixture.componentRef.setInput('agent', agent());
  if (sections) fixture.componentRef.setInput('sections', sections);
  const el = fixture.nativeElement as HTMLElement;
  const refresh = async () => {
    await fixture.whenStable();
    fixture.componentRef.setInput('agent', agent());
    fixture.detectChanges();
  };
  await refresh();
  const choose = async (selector: string, value: string) => {
    const select = el.querySelector<HTMLSelectElement>(selector)!;
    select.value = value;
    select.dispatchEvent(new Event('change'));
    await refresh();
  };
  return { el, agent, refresh, choose, workflow };
}

describe('AgentConfig model section', () => {
  it('lists a live provider from the host, falls back to a text field when the list fails, and retries on the next choice', async () => {
    let failAnthropic = true;
    bed.host.handle('list_provider_models', (args) => {
      if (args['provider'] === 'anthropic' && failAnthropic) throw 'Anthropic key missing.';
      return args['provider'] === 'openai' ? ['gpt-live-1', 'gpt-live-2'] : ['claude-live'];
    });
    const { el, agent, choose } = await render(['model']);
    const options = () => [...el.querySelectorAll('datalist option')].map((o) => o.getAttribute('value'));

    await choose('#panel-provider', 'openai');
    expect(agent().data).toMatchObject({ provider: 'openai', model: 'gpt-5.2' });
    expect(options()).toEqual(['gpt-live-1', 'gpt-live-2']);

    await choose('#panel-provider', 'anthropic');
    expect(agent().data['model']).toBe('claude-sonnet-4-5');
    expect(el.querySelector('#panel-model')!.getAttribute('list')).toBeNull();
    expect(el.textContent).toContain('Anthropic key missing.');

    failAnthropic = false;
    await choose('#panel-provider', 'openai');
    await choose('#panel-provider', 'anthropic');
    expect(options()).toEqual(['claude-live']);
    expect(bed.host.callsOf('list_provider_models').map((a) => a['provider'])).toEqual(['openai', 'anthropic', 'anthropic']);
  });

  it('choosing the provider already set keeps a typed model; the default removes both', async () => {
    bed.host.handle('list_provider_models', []);
    const { el, agent, choose, refresh } = await render(['model']);
    await choose('#panel-provider', 'ollama');
    const model = el.querySelector<HTMLInputElement>('#panel-model')!;
    model.value = '  my-model ';
    model.dispatchEvent(new Event('change'));
    await refresh();
    await choose('#panel-provider', 'ollama');
    expect(agent().data['model']).toBe('my-model');
    await choose('#panel-provider', '__default__');
    expect([agent().data['provider'], agent().data['model']]).toEqual([undefined, undefined]);
    expect(el.textContent).toContain('Uses the application default: Ollama (local) · llama3.2');
  });
});

describe('AgentConfig reliability and skills', () => {
  it('adds the "On error" port and removes it with its id', async () => {
    const { el, agent, refresh } = await render(['reliability']);
    const box = () => el.querySelector<HTMLInputElement>('#panel-error-port')!;
    box().checked = true;
    box().dispatchEvent(new Event('change'));
    await refresh();
    const port = agent().ports.find((p) => p.name === 'On error')!;
    expect([port.role, agent().data['errorPortId']]).toEqual(['message-out', port.id]);
    expect(port.id.startsWith(`${agent().id}-err`)).toBe(true);
    box().checked = false;
    box().dispatchEvent(new Event('change'));
    await refresh();
    expect([agent().ports.some((p) => p.name === 'On error'), agent().data['errorPortId']]).toEqual([false, undefined]);
  });

  it('attaches a library skill once, detaches it, and Manage reveals the Skills tab', async () => {
    const skills = TestBed.inject(SkillLibraryService);
    const skill = await skills.createSkill({ name: 'Tone', description: 'Warm', content: 'Be warm.' });
    const { el, agent, choose, refresh } = await render(['skills']);
    await choose('select[aria-label="Add skill"]', skill.id);
    expect(agent().data['skills']).toEqual([{ id: skill.id, name: 'Tone', description: 'Warm', content: 'Be warm.' }]);
    expect(el.textContent).toContain('All library skills attached.');
    expect(el.querySelector('.zelkor-props__chip')!.getAttribute('title')).toBe('Warm');
    el.querySelector<HTMLButtonElement>('button[aria-label="Detach skill"]')!.click();
    await refresh();
    expect(agent().data['skills']).toBeUndefined();

    const panels = TestBed.inject(PanelLayoutService);
    panels.collapsedLeft.set(true);
    [...el.querySelectorAll('button')].find((b) => b.textContent!.trim() === 'Manage')!.click();
    expect([panels.activeLeft(), panels.collapsedLeft()]).toEqual(['skills', false]);
  });
});
