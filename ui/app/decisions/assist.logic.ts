import type { CatalogEntry, WorkflowNode } from '../workflow/logic';
import type { FailureFacts, SuggestionCandidate } from './suggestions.logic';

/** Shorter searches are too vague to ask about by meaning. */
export const FIND_BY_MEANING_MIN_CHARS = 3;

export function offersFindByMeaning(search: string, noTextMatch: boolean): boolean {
  return noTextMatch && search.trim().length >= FIND_BY_MEANING_MIN_CHARS;
}

/** Catalog entries as choice candidates; the next-step question leaves the triggers out. */
export function catalogCandidates(catalog: readonly CatalogEntry[], withTriggers: boolean): SuggestionCandidate[] {
  return catalog
    .filter((e) => withTriggers || e.category !== 'trigger')
    .map((e) => ({ id: e.id, label: e.label.trim() || e.id, description: e.description }));
}

export function hasMessageOut(node: Pick<WorkflowNode, 'ports'>): boolean {
  return node.ports.some((p) => p.role === 'message-out');
}

export function describeStep(node: Pick<WorkflowNode, 'name' | 'kind'>): string {
  return `${node.name} (${node.kind})`;
}

export function describeSelected(node: Pick<WorkflowNode, 'name' | 'kind' | 'description'>): string {
  const description = node.description?.trim();
  return description ? `${describeStep(node)}: ${description}` : describeStep(node);
}

/** What the triage box reads of a trace entry. */
export interface TriageTraceLine {
  label: string;
  detail?: string;
  tone: string;
}

/** The failure as the trace shows it; null when no entry is an error. */
export function failureFromTrace(entries: readonly TriageTraceLine[]): FailureFacts | null {
  const errors = entries.filter((e) => e.tone === 'error');
  if (errors.length === 0) return null;
  const first = errors[0];
  const last = errors[errors.length - 1];
  const error = last.detail || first.detail || last.label;
  const failedStep = first.label.replace(/ failed$/, '');
  return { error, failedStep, recentTrace: entries.slice(-12).map((e) => e.label) };
}

/** Identifies one failure, so a new failure resets the box and a late answer for an older one is dropped. */
export function failureKey(facts: FailureFacts): string {
  return JSON.stringify([facts.error, facts.failedStep ?? '', facts.recentTrace]);
}
