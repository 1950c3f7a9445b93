import { Injectable, Injector, inject } from '@angular/core';
import { SkillLibraryService, attachedSkillsOf, skillSnapshot, type Skill } from '../../properties';
import { isAgentNode, type WorkflowNode } from '../../workflow';
import { AiEditSession } from '../ai-edit-session.service';
import { GraphActionsService } from '../graph-actions.service';
import { failure, success, type ActionArgs, type ActionResult, type StudioAction } from '../studio-actions.logic';
import { givenText, quoted, stringParam } from './action-args.logic';

const LIBRARY = { surface: 'skills', minLevel: 'builder' } as const;

/** The skill library and the skills agents carry; the library is reloaded before every lookup. */
@Injectable({ providedIn: 'root' })
export class SkillActionSet {
  private readonly injector = inject(Injector);
  private readonly router = inject(GraphActionsService);
  private readonly session = inject(AiEditSession);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get library() {
    return this.injector.get(SkillLibraryService);
  }

  /** The named skill's name for labels: the library's, else the id, else "the skill". */
  private nameOf(args: ActionArgs): string {
    const id = givenText(args, 'skillId');
    return (id && this.library.byId().get(id)?.name) || id || 'the skill';
  }

  private async skill(args: ActionArgs): Promise<{ ok: true; skill: Skill } | { ok: false; result: ActionResult }> {
    const id = givenText(args, 'skillId');
    if (id === undefined) return { ok: false, result: failure('Missing the skill id.') };
    await this.library.refresh();
    const skill = this.library.byId().get(id);
    return skill ? { ok: true, skill } : { ok: false, result: failure(`Skill '${id}' is not in the library.`) };
  }

  private agent(nodeId: string): { ok: true; node: WorkflowNode } | { ok: false; result: ActionResult } {
    const state = this.router.getWorkflowState();
    const node = state.ok ? state.value.nodes.find((n) => n.id === nodeId) : undefined;
    if (!node) return { ok: false, result: failure(`Node '${nodeId}' is not on the canvas.`) };
    if (!isAgentNode(node)) return { ok: false, result: failure('Skills attach to agent nodes only.') };
    return { ok: true, node };
  }

  actions(): StudioAction[] {
    const attachParams = { skillId: stringParam('Id of the library skill.', true), nodeId: stringParam('Id of the agent node.', true) };
    return [
      {
        id: 'skill_list',
        label: 'List skills',
        description: 'Lists library skills.',
        ...LIBRARY,
        access: 'read',
        risk: 'silent',
        activity: () => 'Listing skills',
        run: async () => {
          await this.library.refresh();
          const skills = this.library.skills().map((s) => ({
            id: s.id,
            name: s.name,
            description: s.description ?? '',
            characters: s.content.length,
            updatedAt: new Date(s.updatedAt).toISOString(),
          }));
          return success({ skills });
        },
      },
      {
        id: 'skill_read',
        label: 'Read a skill',
        description: 'Returns one skill in full.',
        ...LIBRARY,
        access: 'read',
        risk: 'silent',
        params: { skillId: stringParam('Id of the skill.', true) },
        activity: () => 'Reading a skill',
        run: async (a) => {
          const found = await this.skill(a);
          if (!found.ok) return found.result;
          const { id, name, description, content } = found.skill;
          return success({ id, name, description: description ?? '', content });
        },
      },
      {
        id: 'skill_create',
        label: 'Create a skill',
        description: 'Creates a library skill.',
        ...LIBRARY,
        access: 'write',
        risk: 'silent',
        params: {
          name: stringParam('Name of the skill.', true),
          content: stringParam('The Markdown body.', true),
          description: stringParam('One line on when to use it.'),
        },
        activity: (a) => `Creating skill ${quoted(givenText(a, 'name') ?? 'the skill')}`,
        run: async (a) => {
          const name = givenText(a, 'name');
          if (name === undefined) return failure('Missing the skill name.');
          const content = givenText(a, 'content');
          if (content === undefined) return failure('Missing the skill markdown body.');
          const description = givenText(a, 'description');
          const skill = await this.library.createSkill({ name, content, ...(description ? { description } : {}) });
          return success({ skillId: skill.id, name: skill.name }, { revertable: false });
        },
      },
      {
        id: 'skill_update',
        label: 'Update a skill',
        description: "Changes a skill's name, description or body.",
        ...LIBRARY,
        access: 'write',
        risk: 'silent',
        params: {
          skillId: stringParam('Id of the skill.', true),
          name: stringParam('New name.'),
          content: stringParam('New Markdown body.'),
          description: stringParam('New description.'),
        },
        activity: (a) => `Updating skill ${quoted(this.nameOf(a))}`,
        run: async (a) => {
          const found = await this.skill(a);
          if (!found.ok) return found.result;
          const changes: Partial<Skill> = {};
          for (const key of ['name', 'content', 'description'] as const) {
            const value = givenText(a, key);
            if (value !== undefined) changes[key] = value;
          }
          if (Object.keys(changes).length === 0) return failure('Nothing to update: pass name, content or description.');
          await this.library.saveSkill({ ...found.skill, ...changes });
          return success({ skillId: found.skill.id }, { revertable: false });
        },
      },
      {
        id: 'skill_delete',
        label: 'Delete a skill',
        description: 'Deletes a library skill (agents keep their embedded copies).',
        ...LIBRARY,
        access: 'write',
        risk: 'confirm',
        params: { skillId: stringParam('Id of the skill.', true) },
        activity: (a) => `Deleting skill ${quoted(this.nameOf(a))}`,
        confirmSummary: (a) => `Delete skill ${quoted(this.nameOf(a))} from the library? Agents keep their embedded copy.`,
        run: async (a) => {
          const found = await this.skill(a);
          if (!found.ok) return found.result;
          await this.library.deleteSkill(found.skill.id);
          return success({ skillId: found.skill.id }, { revertable: false });
        },
      },
      {
        id: 'skill_attach',
        label: 'Attach a skill',
        description: 'Attaches a library skill to an agent node.',
        ...LIBRARY,
        access: 'write',
        risk: 'silent',
        graphEdit: true,
        params: attachParams,
        activity: (a) => `Attaching skill ${quoted(this.nameOf(a))}`,
        run: async (a) => {
          if (givenText(a, 'skillId') === undefined) return failure('Missing the skill id.');
          const nodeId = givenText(a, 'nodeId');
          if (nodeId === undefined) return failure('Missing the node id.');
          const found = await this.skill(a);
          if (!found.ok) return found.result;
          const agent = this.agent(nodeId);
          if (!agent.ok) return agent.result;
          const { skill } = found;
          const { node } = agent;
          const attached = attachedSkillsOf(node.data);
          if (attached.some((s) => s.id === skill.id)) return failure(`${quoted(skill.name)} is already attached to ${node.name}.`);
          const updated = this.router.updateNode(node.id, { data: { ...node.data, skills: [...attached, skillSnapshot(skill)] } });
          if (!updated.ok) return failure(updated.error || 'Failed to attach the skill.');
          this.session.record(`Attached skill ${quoted(skill.name)} to ${node.name}`);
          return success({ skillId: skill.id, nodeId: node.id }, { revertable: true });
        },
      },
      {
        id: 'skill_detach',
        label: 'Detach a skill',
        description: 'Removes a skill from an agent node.',
        ...LIBRARY,
        access: 'write',
        risk: 'silent',
        graphEdit: true,
        params: attachParams,
        activity: (a) => `Detaching skill ${quoted(this.nameOf(a))}`,
        run: (a) => {
          const skillId = givenText(a, 'skillId');
          if (skillId === undefined) return failure('Missing the skill id.');
          const nodeId = givenText(a, 'nodeId');
          if (nodeId === undefined) return failure('Missing the node id.');
          const agent = this.agent(nodeId);
          if (!agent.ok) return agent.result;
          const { node } = agent;
          const attached = attachedSkillsOf(node.data);
          const removed = attached.find((s) => s.id === skillId);
          if (!removed) return failure(`No skill '${skillId}' is attached to ${node.name}.`);
          const updated = this.router.updateNode(node.id, { data: { ...node.data, skills: attached.filter((s) => s.id !== skillId) } });
          if (!updated.ok) return failure(updated.error || 'Failed to detach the skill.');
          this.session.record(`Detached skill ${quoted(removed.name)} from ${node.name}`);
          return success({ skillId, nodeId: node.id }, { revertable: true });
        },
      },
    ];
  }
}
