import { InjectionToken } from '@angular/core';
import type { WorkflowGraph } from './workflow.model';

/** Brings the skill snapshots of a graph's agents up to date with the skill library, in place. */
export type AttachedSkillSync = (graph: WorkflowGraph) => void;

/** Bound by the root to the skill library, which sits above the workflow store. */
export const ATTACHED_SKILL_SYNC = new InjectionToken<AttachedSkillSync>('ATTACHED_SKILL_SYNC');
