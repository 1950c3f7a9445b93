import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ATTACHED_SKILL_SYNC, WorkflowService, createNode, findCatalogEntry, type WorkflowNode } from '../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { PromptLibraryService } from './prompt-library.service';
import { SkillLibraryService } from './skill-library.service';
import { skillSnapshot, type AttachedSkill } from './skill-library.logic';
import { MemoryLibraryStorage } from './testing';

let storage: MemoryLibraryStorage;

beforeEach(() => {
  storage = new MemoryLibraryStorage();
  setupWorkflowTestBed({
    storage,
    providers: [
      {
        provide: ATTACHED_SKILL_SYNC,
        useFactory: () => {
          const skills = TestBed.inject(SkillLibraryService);
          return (graph: Parameters<SkillLibraryService['syncAttachedSkills']>[0]) => skills.syncAttachedSkills(graph);
        },
      },
    ],
  });
});
afterEach(() => teardownWorkflowTestBed());

describe('PromptLibraryService', () => {
  it('lists built-ins before user prompts and gathers tags and agent types', async () => {
    const library = TestBed.inject(PromptLibraryService);
    const mine = await library.createPrompt({ name: 'Mine', content: 'c', presetId: 'agent-writer', tags: [' tone', 'sales', 'tone'] });
    expect(library.all().at(-1)).toEqual(mine);
    expect(library.all()[0]!.builtIn).toBe(true);
    expect(library.byId().get(mine.id)!.tags).toEqual(['tone', 'sales']);
    expect(library.allTags()).toEqual(expect.arrayContaining(['sales', 'tone']));
    expect(
      library
        .byPreset()
        .get('agent-writer')!
        .map((p) => p.id),
    ).toEqual(['builtin:agent-writer', mine.id]);
  });

  it('refuses changes to built-ins without effect', async () => {
    const library = TestBed.inject(PromptLibraryService);
    const builtIn = library.builtIns[0]!;
    await library.savePrompt({ ...builtIn, name: 'Changed' });
    await library.deletePrompt(builtIn.id);
    await library.markUsed(builtIn.id);
    expect(storage.prompts.size).toBe(0);
    expect(library.byId().get(builtIn.id)!.name).toBe(builtIn.name);
  });

  it('forks, duplicates and counts uses without touching updatedAt', async () => {
    const library = TestBed.inject(PromptLibraryService);
    const forked = await library.fork(library.byId().get('builtin:agent-coordinator')!);
    expect(forked).toMatchObject({ name: 'Coordinator', tags: findCatalogEntry('agent-coordinator')!.keywords, usageCount: 0 });
    expect(forked.builtIn).toBeUndefined();
    const copy = await library.duplicatePrompt(forked);
    expect(copy.name).toBe('Coordinator (copy)');
    await library.markUsed(copy.id);
    await library.markUsed(copy.id);
    const used = library.byId().get(copy.id)!;
    expect([used.usageCount, used.updatedAt, typeof used.lastUsedAt]).toEqual([2, copy.updatedAt, 'number']);
  });

  it('imports each file as a new prompt and creates nothing from an unreadable one', async () => {
    const library = TestBed.inject(PromptLibraryService);
    const text = '---\nname: "Ops \\"triage\\""\ntags: [a, b]\n---\n\nBody';
    const [a, b] = [await library.importPromptMd(text), await library.importPromptMd(text)];
    expect(a!.id).not.toBe(b!.id);
    expect([a!.name, a!.tags]).toEqual(['Ops "triage"', ['a', 'b']]);
    expect(await library.importPromptMd('---\nname: Empty\n---')).toBeNull();
    expect(library.prompts()).toHaveLength(2);
  });

  it('a failed read leaves an empty user list', async () => {
    const library = TestBed.inject(PromptLibraryService);
    await library.createPrompt({ name: 'x', content: 'y' });
    storage.failLibraryReads = true;
    await library.refresh();
    expect(library.prompts()).toEqual([]);
    expect(library.all().length).toBe(library.builtIns.length);
  });
});

describe('SkillLibraryService', () => {
  const agentWith = (skills: AttachedSkill[]): WorkflowNode => {
    const node = createNode(findCatalogEntry('agent-writer')!, { x: 0, y: 0 });
    return { ...node, data: { ...node.data, skills } };
  };

  it('refreshes snapshots from the library in place and keeps those of deleted skills', async () => {
    const skills = TestBed.inject(SkillLibraryService);
    const kept = await skills.createSkill({ name: 'Kept', content: 'old' });
    const gone = await skills.createSkill({ name: 'Gone', description: '  ', content: 'was here' });
    expect(gone.description).toBeUndefined();
    const graph = { nodes: [agentWith([skillSnapshot(kept), skillSnapshot(gone)]), agentWith([skillSnapshot(gone)])], connections: [] };
    await skills.saveSkill({ ...kept, content: 'new', description: 'd' });
    await skills.deleteSkill(gone.id);
    skills.syncAttachedSkills(graph);
    expect(graph.nodes[0]!.data['skills']).toEqual([
      { id: kept.id, name: 'Kept', description: 'd', content: 'new' },
      { id: gone.id, name: 'Gone', content: 'was here' },
    ]);
    expect(graph.nodes[1]!.data['skills']).toEqual([{ id: gone.id, name: 'Gone', content: 'was here' }]);
  });

  it('File export carries the edited skill while the editor keeps the old snapshot', async () => {
    const skills = TestBed.inject(SkillLibraryService);
    const workflow = TestBed.inject(WorkflowService);
    await workflow.whenStarted();
    const skill = await skills.createSkill({ name: 'Tone', content: 'v1' });
    const agent = workflow.addNodeFromCatalog('agent-writer', { x: 0, y: 0 })!;
    workflow.updateNodeData(agent.id, { skills: [skillSnapshot(skill)] });
    await skills.saveSkill({ ...skill, content: 'v2' });
    const spec = workflow.exportActiveSpec()!;
    const exported = spec.graph.nodes.find((n) => n.id === agent.id)!;
    const editor = workflow.graph().nodes.find((n) => n.id === agent.id)!;
    expect([(exported.data['skills'] as AttachedSkill[])[0]!.content, (editor.data['skills'] as AttachedSkill[])[0]!.content]).toEqual([
      'v2',
      'v1',
    ]);
  });

  it('duplicates and imports skills', async () => {
    const skills = TestBed.inject(SkillLibraryService);
    const s = await skills.createSkill({ name: 'S', content: 'c' });
    expect((await skills.duplicateSkill(s)).name).toBe('S (copy)');
    expect(await skills.importSkillMd('---\nname: Only\n---')).toBeNull();
    expect((await skills.importSkillMd('# Heading\nbody'))!.name).toBe('Heading');
    expect(skills.skills()).toHaveLength(3);
  });
});
