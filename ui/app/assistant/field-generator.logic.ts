/** What the field generator asks the model: its system texts and user messages, and how the answer is read. No Angular. */
import { findPort, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';
import { describeCanvas } from './prompts.logic';

/** `generatingFor` while a skill body is written. */
export const SKILL_TARGET = '__skill__';
export const FIELD_TEMPERATURE = 0.5;
export const FIELD_MAX_TOKENS = 1024;

/** Names of the nodes joined to this one by a tool link, at either end; ends that name no node are skipped. */
export function linkedToolNames(graph: WorkflowGraph, nodeId: string): string[] {
  const names: string[] = [];
  for (const c of graph.connections) {
    if (c.kind !== 'tool-link') continue;
    const from = findPort(graph, c.outputId)?.node;
    const to = findPort(graph, c.inputId)?.node;
    if (from?.id === nodeId && to) names.push(to.name);
    else if (to?.id === nodeId && from) names.push(from.name);
  }
  return names;
}

export function agentPromptSystem(graph: WorkflowGraph): string {
  return [
    'You write Markdown system prompts for AI agents in a visual workflow tool. Respond with only the prompt Markdown — no code fences, no commentary. The prompt must contain {{input}} where the incoming task text goes, define a clear role and task, and stay under 250 words.',
    '',
    '## The workflow this agent belongs to',
    '',
    describeCanvas(graph),
  ].join('\n');
}

export function agentPromptRequest(node: WorkflowNode, tools: readonly string[]): string {
  const lines = [`Write the system prompt for the agent named "${node.name}".`];
  if (tools.length > 0) lines.push(`It can call these tools: ${tools.join(', ')}.`);
  const current = typeof node.data['prompt'] === 'string' ? node.data['prompt'].trim() : '';
  if (current !== '') lines.push('Improve on its current prompt (keep the intent, raise the quality):', '', current);
  else lines.push('It has no prompt yet — write one from its name and position in the workflow.');
  return lines.join('\n');
}

export const SKILL_SYSTEM =
  'You write reusable "skills" for AI agents in a visual workflow tool. A skill is a Markdown fragment of durable guidance (conventions, tool-usage instructions, domain rules) that is appended to an agent\'s system prompt. Respond with only the skill\'s Markdown body — no YAML front matter, no code fences, no commentary. Write imperative, specific guidance under a few short headings, under 400 words. Keep it reusable across workflows: never name a specific workflow, node or task instance.';

export function skillRequest(skill: { name: string; description: string; content: string }): string {
  const lines = [`Write the skill named "${skill.name.trim() || 'Untitled skill'}".`];
  if (skill.description.trim() !== '') lines.push(`Its purpose: ${skill.description.trim()}`);
  if (skill.content.trim() !== '')
    lines.push('Improve on its current body (keep the intent, raise the quality):', '', skill.content.trim());
  else lines.push('It has no body yet - draft one from the name and purpose.');
  return lines.join('\n');
}

const FENCED = /^```(?:markdown|md)?[^\S\n]*\n?([\s\S]*?)\n?```$/;

/** The model's answer trimmed and out of an enclosing fence; null when nothing is left. */
export function readGeneratedText(text: string): string | null {
  let out = text.trim();
  const fenced = FENCED.exec(out);
  if (fenced) out = (fenced[1] ?? '').trim();
  return out === '' ? null : out;
}
