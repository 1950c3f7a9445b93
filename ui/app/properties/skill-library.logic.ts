import { isAgentNode, type WorkflowGraph } from '../workflow/logic';
import {
  firstHeading,
  libraryId,
  quoteValue,
  slugFileName,
  splitFrontMatter,
  trimmedOrAbsent,
  writeFrontMatterDoc,
} from './library-files.logic';

/** Reusable Markdown guidance in the library. */
export type Skill = {
  id: string;
  name: string;
  description?: string;
  content: string;
  createdAt: number;
  updatedAt: number;
};

/** The copy of a skill an agent carries in `data.skills`. */
export interface AttachedSkill {
  id: string;
  name: string;
  description?: string;
  content: string;
}

export interface SkillInput {
  name: string;
  description?: string;
  content: string;
}

export const UNTITLED_SKILL = 'Untitled skill';
export const IMPORTED_SKILL = 'Imported skill';
export const SKILL_NAME_MAX = 80;
export const SKILL_DESCRIPTION_MAX = 200;
/** Content above this many characters shows a warning; nothing is cut. */
export const SKILL_SOFT_CAP = 16384;

export function newSkillRecord(input: SkillInput, now: number = Date.now(), random?: () => number): Skill {
  const description = trimmedOrAbsent(input.description);
  return {
    id: libraryId('skill', now, random),
    name: input.name.trim() || UNTITLED_SKILL,
    ...(description !== undefined ? { description } : {}),
    content: input.content,
    createdAt: now,
    updatedAt: now,
  };
}

export function skillSnapshot(skill: Pick<Skill, 'id' | 'name' | 'description' | 'content'>): AttachedSkill {
  return {
    id: skill.id,
    name: skill.name,
    ...(skill.description ? { description: skill.description } : {}),
    content: skill.content,
  };
}

/** A SKILL.md file: null when it has no body. */
export function parseSkillMd(text: string): SkillInput | null {
  const doc = splitFrontMatter(text, ['name', 'description']);
  if (!doc || doc.body === '') return null;
  const name = doc.fields['name'] || firstHeading(doc.body) || IMPORTED_SKILL;
  return {
    name,
    ...(doc.fields['description'] ? { description: doc.fields['description'] } : {}),
    content: doc.body,
  };
}

export function serializeSkillMd(skill: Pick<Skill, 'name' | 'description' | 'content'>): string {
  const lines = [`name: ${quoteValue(skill.name)}`];
  if (skill.description) lines.push(`description: ${quoteValue(skill.description)}`);
  return writeFrontMatterDoc(lines, skill.content);
}

export function skillFileName(skill: Pick<Skill, 'name'>): string {
  return slugFileName(skill.name, 'skill', '.SKILL.md');
}

/** The attached skills of an agent's data: its `skills` list, entries that are not snapshots skipped. */
export function attachedSkillsOf(data: Record<string, unknown>): AttachedSkill[] {
  const list = data['skills'];
  if (!Array.isArray(list)) return [];
  return list.filter((s): s is AttachedSkill => typeof s === 'object' && s !== null && typeof (s as AttachedSkill).id === 'string');
}

/**
 * Brings every agent's attached snapshots up to date with the library, in place (the caller passes its own
 * copy); snapshots of skills no longer in the library stay as they are.
 */
export function syncAttachedSkills(graph: WorkflowGraph, byId: ReadonlyMap<string, Skill>): void {
  for (const node of graph.nodes) {
    if (!isAgentNode(node)) continue;
    const list = node.data['skills'];
    if (!Array.isArray(list)) continue;
    node.data['skills'] = list.map((entry: unknown) => {
      const id = typeof entry === 'object' && entry !== null ? (entry as { id?: unknown }).id : undefined;
      const skill = typeof id === 'string' ? byId.get(id) : undefined;
      return skill ? skillSnapshot(skill) : entry;
    });
  }
}

/** How many attached entries of the graph's agents carry this skill id. */
export function skillUseCount(graph: WorkflowGraph, skillId: string): number {
  let n = 0;
  for (const node of graph.nodes) {
    if (!isAgentNode(node)) continue;
    for (const s of attachedSkillsOf(node.data)) if (s.id === skillId) n += 1;
  }
  return n;
}

export function usedByLabel(n: number): string {
  return `Used by ${n} ${n === 1 ? 'agent' : 'agents'} on this canvas`;
}
