import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ToastService } from '../../frame';
import { WorkflowService } from '../../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed, type WorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import { skillSnapshot, type Skill } from '../skill-library.logic';
import { SkillEditorDialogService, SkillLibraryService } from '../skill-library.service';
import { MemoryLibraryStorage } from '../testing';
import { SkillEditorDialog } from './skill-editor-dialog.component';
import { SkillsPanel } from './skills-panel.component';

let bed: WorkflowTestBed;
let storage: MemoryLibraryStorage;

beforeEach(() => {
  storage = new MemoryLibraryStorage();
  bed = setupWorkflowTestBed({ storage });
});
afterEach(() => teardownWorkflowTestBed());

const toasts = () =>
  TestBed.inject(ToastService)
    .entries()
    .map((t) => [t.summary, t.detail]);

async function withAgents(n: number, skill: Skill): Promise<WorkflowService> {
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  for (let i = 0; i < n; i += 1) {
    const agent = workflow.addNodeFromCatalog('agent-writer', { x: i * 300, y: 0 })!;
    workflow.updateNodeData(agent.id, { skills: [skillSnapshot(skill)] });
  }
  return workflow;
}

describe('SkillsPanel', () => {
  it.each([
    [1, 'Used by 1 agent on this canvas'],
    [2, 'Used by 2 agents on this canvas'],
  ])('attached to %i agent(s) the card reads "%s"', async (n, badge) => {
    const skill = await TestBed.inject(SkillLibraryService).createSkill({ name: 'Tone', content: 'c' });
    await withAgents(n, skill);
    const fixture = TestBed.createComponent(SkillsPanel);
    fixture.detectChanges();
    expect((fixture.nativeElement as HTMLElement).querySelector('.zelkor-skills__badge')!.textContent!.trim()).toBe(badge);
  });

  it('deleting a skill asks first, and agents keep their snapshots', async () => {
    const library = TestBed.inject(SkillLibraryService);
    const skill = await library.createSkill({ name: 'Tone', content: 'c' });
    const workflow = await withAgents(2, skill);
    const panel = TestBed.createComponent(SkillsPanel).componentInstance;
    bed.confirmAnswers.push(true);
    await panel.remove(skill);
    expect(bed.confirms).toEqual([
      { title: 'Delete skill?', message: '"Tone" will be removed from the library. Agents already using it keep their embedded copy.' },
    ]);
    expect(library.skills()).toEqual([]);
    expect(workflow.graph().nodes.filter((n) => n.data['skills']).length).toBe(2);
  });
});

describe('SkillEditorDialog', () => {
  async function editor() {
    const fixture = TestBed.createComponent(SkillEditorDialog);
    TestBed.inject(SkillEditorDialogService).openNew();
    fixture.detectChanges();
    await fixture.whenStable();
    return fixture.componentInstance;
  }
  const fill = (dialog: SkillEditorDialog, text: string) => dialog.fillFromFile(text);

  it('importing a file with a description fills it; one without keeps the description typed', async () => {
    const dialog = await editor();
    dialog.description.set('typed');
    fill(dialog, '# Heading\nBody');
    expect([dialog.name(), dialog.description(), dialog.content()]).toEqual(['Heading', 'typed', '# Heading\nBody']);
    fill(dialog, '---\nname: N\ndescription: From file\n---\nB');
    expect([dialog.name(), dialog.description()]).toEqual(['N', 'From file']);
    fill(dialog, '---\nname: Only\n---');
    expect(toasts()).toEqual([['Nothing to import', 'That file has no skill content.']]);
    expect(TestBed.inject(SkillLibraryService).skills()).toEqual([]);
  });

  it('a named skill with blank content can be neither saved nor exported', async () => {
    const dialog = await editor();
    dialog.name.set('Named');
    dialog.content.set('   ');
    expect(dialog.complete()).toBe(false);
    await dialog.save();
    expect(dialog.exportSkill()).toBeUndefined();
    expect(storage.skills.size).toBe(0);
  });

  it('a failed save says "Save failed" and keeps the dialog open', async () => {
    const dialog = await editor();
    dialog.name.set('S');
    dialog.content.set('c');
    storage.saveSkill = () => Promise.reject(new Error('IndexedDB request failed.'));
    await dialog.save();
    expect(toasts()).toEqual([['Save failed', 'IndexedDB request failed.']]);
    expect(TestBed.inject(SkillEditorDialogService).visible()).toBe(true);
  });

  it('editing saves the trimmed fields over the same skill and drops a blank description', async () => {
    const library = TestBed.inject(SkillLibraryService);
    const skill = await library.createSkill({ name: 'Old', description: 'd', content: 'c' });
    const fixture = TestBed.createComponent(SkillEditorDialog);
    TestBed.inject(SkillEditorDialogService).openEdit(skill);
    fixture.detectChanges();
    const dialog = fixture.componentInstance;
    expect(dialog.title()).toBe('Edit skill');
    dialog.name.set('  New ');
    dialog.description.set('  ');
    await dialog.save();
    const saved = library.byId().get(skill.id)!;
    expect([saved.name, 'description' in saved, library.skills().length]).toEqual(['New', false, 1]);
  });
});
