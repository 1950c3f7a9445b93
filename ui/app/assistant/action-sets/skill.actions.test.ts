import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { SkillLibraryService, type Skill } from '../../properties';
import type { WorkflowGraph } from '../../workflow';
import { namedNode, setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const tone: Skill = {
  id: 'skill-tone',
  name: 'Tone',
  description: 'Voice',
  content: '# Tone',
  createdAt: 1,
  updatedAt: Date.UTC(2026, 0, 2),
};
const graph: WorkflowGraph = {
  nodes: [
    namedNode('agent-writer', 'w', 'Writer'),
    namedNode('agent-writer', 'v', 'Reviewer', { skills: [{ id: 'skill-old', name: 'Old style', content: 'x' }] }),
    namedNode('trigger-manual', 't', 'Start'),
  ],
  connections: [],
};

async function bed() {
  const a = await setupActionSetsBed();
  a.library.skills.set(tone.id, { ...tone });
  a.load(graph);
  a.session.begin('test');
  const skills = TestBed.inject(SkillLibraryService);
  await skills.refresh();
  return { ...a, skills };
}
const skillsOf = (a: Awaited<ReturnType<typeof bed>>, id: string) =>
  (a.workflow.graph().nodes.find((n) => n.id === id)!.data['skills'] as { id: string }[] | undefined)?.map((s) => s.id);

describe('skill actions refuse in the order of their checks', () => {
  it.each([
    ['skill_read', { skillId: '' }, 'Missing the skill id.'],
    ['skill_read', { skillId: 'skill-x' }, "Skill 'skill-x' is not in the library."],
    ['skill_create', { name: '', content: 'c' }, 'Missing the skill name.'],
    ['skill_create', { name: 'N', content: '' }, 'Missing the skill markdown body.'],
    ['skill_update', { skillId: 'skill-x', name: 'N' }, "Skill 'skill-x' is not in the library."],
    ['skill_update', { skillId: 'skill-tone' }, 'Nothing to update: pass name, content or description.'],
    ['skill_attach', { skillId: '', nodeId: '' }, 'Missing the skill id.'],
    ['skill_attach', { skillId: 'skill-x', nodeId: '' }, 'Missing the node id.'],
    ['skill_attach', { skillId: 'skill-x', nodeId: 'gone' }, "Skill 'skill-x' is not in the library."],
    ['skill_attach', { skillId: 'skill-tone', nodeId: 'gone' }, "Node 'gone' is not on the canvas."],
    ['skill_attach', { skillId: 'skill-tone', nodeId: 't' }, 'Skills attach to agent nodes only.'],
    ['skill_detach', { skillId: 'skill-x', nodeId: '' }, 'Missing the node id.'],
    ['skill_detach', { skillId: 'skill-x', nodeId: 't' }, 'Skills attach to agent nodes only.'],
    ['skill_detach', { skillId: 'skill-tone', nodeId: 'v' }, "No skill 'skill-tone' is attached to Reviewer."],
  ] as const)('%s %j', async (id, args, message) => {
    const a = await bed();
    expect(await a.registry.execute(id, args, { confirmed: true })).toEqual({ ok: false, message, revertable: false });
    expect(a.library.skills.size).toBe(1);
    expect(a.session.activeOps()).toEqual([]);
  });
});

describe('skill actions', () => {
  it('lists and reads the library with ISO times', async () => {
    const a = await bed();
    expect((await a.registry.execute('skill_list', {})).data).toEqual({
      skills: [{ id: 'skill-tone', name: 'Tone', description: 'Voice', characters: 6, updatedAt: '2026-01-02T00:00:00.000Z' }],
    });
    expect((await a.registry.execute('skill_read', { skillId: 'skill-tone' })).data).toEqual({
      id: 'skill-tone',
      name: 'Tone',
      description: 'Voice',
      content: '# Tone',
    });
  });

  it('creates, updates and deletes (after asking) outside the canvas', async () => {
    const a = await bed();
    const created = await a.registry.execute('skill_create', { name: 'Cite', content: 'Cite sources.' });
    const { skillId } = created.data as { skillId: string };
    expect(created).toMatchObject({ ok: true, data: { name: 'Cite' }, revertable: false });
    await a.registry.execute('skill_update', { skillId, description: 'Always' });
    expect(a.skills.byId().get(skillId)).toMatchObject({ name: 'Cite', description: 'Always', content: 'Cite sources.' });

    a.bed.confirmAnswers.push(false, true);
    expect((await a.registry.execute('skill_delete', { skillId })).message).toBe('The user declined "Delete a skill", so nothing changed.');
    expect(a.library.skills.has(skillId)).toBe(true);
    expect(await a.registry.execute('skill_delete', { skillId })).toEqual({ ok: true, data: { skillId }, revertable: false });
    expect(a.library.skills.has(skillId)).toBe(false);
    expect(a.bed.confirms.at(-1)).toEqual({
      title: 'Delete a skill',
      message: 'Delete skill "Cite" from the library? Agents keep their embedded copy.',
    });
    expect(a.registry.nonRevertableEffects()).toEqual(['Creating skill "Cite"', 'Updating skill "Cite"', 'Deleting skill "Cite"']);
    expect(a.registry.turnTouchedGraph()).toBe(false);
  });

  it('attaches a snapshot once; the second attach fails; detach removes it; both are AI-edit records', async () => {
    const a = await bed();
    expect(await a.registry.execute('skill_attach', { skillId: 'skill-tone', nodeId: 'w' })).toEqual({
      ok: true,
      data: { skillId: 'skill-tone', nodeId: 'w' },
      revertable: true,
    });
    expect(a.workflow.graph().nodes[0]!.data['skills']).toEqual([
      { id: 'skill-tone', name: 'Tone', description: 'Voice', content: '# Tone' },
    ]);
    expect((await a.registry.execute('skill_attach', { skillId: 'skill-tone', nodeId: 'w' })).message).toBe(
      '"Tone" is already attached to Writer.',
    );
    expect((await a.registry.execute('skill_detach', { skillId: 'skill-old', nodeId: 'v' })).ok).toBe(true);
    expect([skillsOf(a, 'w'), skillsOf(a, 'v')]).toEqual([['skill-tone'], []]);
    expect(a.session.activeOps()).toEqual(['Attached skill "Tone" to Writer', 'Detached skill "Old style" from Reviewer']);
    expect(a.registry.turnTouchedGraph()).toBe(true);
  });

  it('an agent keeps its copy when the library skill is deleted', async () => {
    const a = await bed();
    await a.registry.execute('skill_attach', { skillId: 'skill-tone', nodeId: 'w' });
    await a.registry.execute('skill_delete', { skillId: 'skill-tone' }, { confirmed: true });
    expect(skillsOf(a, 'w')).toEqual(['skill-tone']);
  });

  it.each([
    ['skill_create', { name: 'X', content: 'c' }, 'Creating skill "X"'],
    ['skill_create', { name: 'X' }, 'Creating skill "the skill"'],
    ['skill_update', { skillId: 'skill-tone' }, 'Updating skill "Tone"'],
    ['skill_attach', { skillId: 'skill-gone', nodeId: 'w' }, 'Attaching skill "skill-gone"'],
    ['skill_detach', {}, 'Detaching skill "the skill"'],
    ['skill_list', {}, 'Listing skills'],
    ['skill_read', {}, 'Reading a skill'],
  ] as const)('labels %s %j', async (id, args, label) => {
    const a = await bed();
    expect(a.registry.describe(id, args)).toBe(label);
  });
});
