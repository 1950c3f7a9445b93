import { InjectionToken, signal, type Signal } from '@angular/core';
import type { WorkflowNode } from '../workflow';
import type { SkillInput } from './skill-library.logic';

/** AI-written first versions of an agent's prompt and of a skill's content. */
export interface FieldGenerator {
  /** False while the writer is not built: its buttons are drawn disabled with "Not available yet". */
  readonly available: boolean;
  /** The id of the agent whose prompt is being written, or null. */
  readonly generatingFor: Signal<string | null>;
  /** The new prompt text, or null when nothing came back. */
  generateAgentPrompt(agent: WorkflowNode): Promise<string | null>;
  /** The new skill content, or null when nothing came back. */
  generateSkill(skill: SkillInput): Promise<string | null>;
}

const NOT_BUILT = 'The AI writer is not available yet.';

/** Stands in until the assistant binds its writer from above. */
export const UNAVAILABLE_FIELD_GENERATOR: FieldGenerator = {
  available: false,
  generatingFor: signal<string | null>(null).asReadonly(),
  generateAgentPrompt: () => Promise.reject(new Error(NOT_BUILT)),
  generateSkill: () => Promise.reject(new Error(NOT_BUILT)),
};

/** The field generator the prompt and skill editors use; the root binds the assistant's. */
export const FIELD_GENERATOR = new InjectionToken<FieldGenerator>('FIELD_GENERATOR', {
  providedIn: 'root',
  factory: () => UNAVAILABLE_FIELD_GENERATOR,
});
