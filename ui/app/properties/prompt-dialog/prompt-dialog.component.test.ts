import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CANVAS_DOCUMENT_STORE, SelectionService } from '../../canvas';
import { PANEL_ACCESS, PanelExpandService, ToastService } from '../../frame';
import { CapabilityService } from '../../cloud';
import { WorkflowService } from '../../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed, type WorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import { MarkdownPreviewService } from '../markdown-preview.service';
import { PromptEditingService } from '../prompt-editing.service';
import { PromptLibraryService } from '../prompt-library.service';
import { MemoryLibraryStorage } from '../testing';
import { PromptDialog } from './prompt-dialog.component';

let bed: WorkflowTestBed;
let storage: MemoryLibraryStorage;

beforeEach(async () => {
  TestBed.configureTestingModule({ imports: [PromptDialog] });
  await TestBed.compileComponents();
  storage = new MemoryLibraryStorage();
  bed = setupWorkflowTestBed({
    storage,
    providers: [
      { provide: PANEL_ACCESS, useExisting: CapabilityService },
      { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
    ],
  });
});
afterEach(() => teardownWorkflowTestBed());

async function open(withAgent: boolean) {
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  const agent = withAgent ? workflow.addNodeFromCatalog('agent-writer', { x: 0, y: 0 }) : null;
  if (agent) TestBed.inject(SelectionService).selectNode(agent.id);
  TestBed.inject(PanelExpandService).open('prompt');
  const fixture = TestBed.createComponent(PromptDialog);
  fixture.detectChanges();
  await fixture.whenStable();
  const dialog = fixture.componentInstance;
  const prompt = () => (agent ? (workflow.graph().nodes.find((n) => n.id === agent.id)!.data['prompt'] as string) : '');
  const toasts = () =>
    TestBed.inject(ToastService)
      .entries()
      .map((t) => [t.summary, t.detail]);
  return { fixture, dialog, workflow, agent, prompt, toasts, library: TestBed.inject(PromptLibraryService) };
}

describe('PromptDialog', () => {
  it('renders the preview of the latest prompt once after the frame, not once per keystroke', async () => {
    const { fixture } = await open(true);
    const render = vi.spyOn(TestBed.inject(MarkdownPreviewService), 'html');
    const editing = TestBed.inject(PromptEditingService);
    const preview = () => (fixture.nativeElement as HTMLElement).querySelector('.zelkor-prompt-dialog__preview')!.innerHTML;
    const before = preview();
    for (const text of ['# One', '# One two', '# One two three']) {
      editing.setPrompt(text);
      fixture.detectChanges();
    }
    expect(preview()).toBe(before);
    await vi.waitFor(() => {
      fixture.detectChanges();
      expect(preview()).toContain('One two three');
    });
    expect(render.mock.calls.map(([text]) => text)).toEqual(['# One two three']);
  });

  it('applying a prompt equal to the current one (white space aside) asks nothing and still counts a use', async () => {
    const { dialog, workflow, agent, library, prompt } = await open(true);
    const entry = await library.createPrompt({ name: 'Same', content: prompt().trim() });
    workflow.updateNodeData(agent!.id, { prompt: `\n  ${prompt()}  \n` });
    await dialog.apply(library.byId().get(entry.id)!);
    expect(bed.confirms).toEqual([]);
    expect(prompt()).toBe(entry.content);
    expect(library.byId().get(entry.id)!.usageCount).toBe(1);
  });

  it.each([
    ['refused keeps the prompt', false, 'old text'],
    ['accepted replaces it', true, 'new text'],
  ])('applying over a different prompt asks first: %s', async (_label, answer, expected) => {
    const { dialog, workflow, agent, library, prompt } = await open(true);
    workflow.updateNodeData(agent!.id, { prompt: 'old text' });
    const entry = await library.createPrompt({ name: 'Other', content: 'new text' });
    bed.confirmAnswers.push(answer);
    await dialog.apply(entry);
    expect(bed.confirms).toEqual([
      {
        title: 'Replace this prompt?',
        message: '"Other" will overwrite the current prompt for Writer. This can be undone from the canvas.',
      },
    ]);
    expect(prompt()).toBe(expected);
  });

  it('"New prompt" without a selected agent opens the form and saving says "Nothing to save"', async () => {
    const { dialog, library, toasts } = await open(false);
    expect(dialog.subtitle()).toBe('No agent selected — browsing the prompt library');
    dialog.newPrompt();
    dialog.formName.set('Draft');
    await dialog.submitForm();
    expect(toasts()).toEqual([['Nothing to save', 'The prompt editor is empty.']]);
    expect([dialog.formOpen(), library.prompts().length]).toEqual([true, 0]);
  });

  it('in preview mode a snippet is appended at the end of the prompt', async () => {
    const { fixture, dialog, prompt } = await open(true);
    dialog.setMode('preview');
    fixture.detectChanges();
    const before = prompt();
    dialog.insertAtCaret('{{input}}');
    expect(prompt()).toBe(before + '{{input}}');
  });

  it('searching "tone" lists a prompt whose content mentions it; editing details keeps the content and says "Prompt updated"', async () => {
    const { dialog, library, toasts } = await open(true);
    const entry = await library.createPrompt({ name: 'Sales', content: 'Keep the tone warm.' });
    dialog.search.set('tone');
    expect(dialog.mine().map((p) => p.name)).toEqual(['Sales']);
    dialog.editDetails(entry);
    dialog.formName.set(' Sales v2 ');
    dialog.formTags.set('a, , b');
    await dialog.submitForm();
    expect(library.byId().get(entry.id)).toMatchObject({ name: 'Sales v2', tags: ['a', 'b'], content: 'Keep the tone warm.' });
    expect(toasts()).toEqual([['Prompt updated', 'Sales']]);
    expect(dialog.formOpen()).toBe(false);
  });

  it('a prompt of 16385 characters marks the counts; deleting the edited entry closes the form', async () => {
    const { fixture, dialog, workflow, agent, library } = await open(true);
    workflow.updateNodeData(agent!.id, { prompt: 'x'.repeat(16385) });
    fixture.detectChanges();
    expect((fixture.nativeElement as HTMLElement).querySelector('.zelkor-prompt-dialog__counts')!.classList).toContain(
      'zelkor-props__warn',
    );
    const entry = await library.createPrompt({ name: 'Gone', content: 'c' });
    dialog.editDetails(entry);
    bed.confirmAnswers.push(true);
    await dialog.remove(entry);
    expect([dialog.formOpen(), library.prompts().length]).toEqual([false, 0]);
  });
});
