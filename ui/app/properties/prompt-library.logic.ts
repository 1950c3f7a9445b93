import { NODE_CATALOG, isAgentNode, type CatalogEntry, type WorkflowNode } from '../workflow/logic';
import {
  cleanTags,
  firstHeading,
  libraryId,
  parseTagList,
  quoteValue,
  slugFileName,
  splitFrontMatter,
  trimmedOrAbsent,
  writeFrontMatterDoc,
} from './library-files.logic';

/** A reusable agent system prompt of the library; built-ins come from the agent entries of the node catalog. */
export type LibraryPrompt = {
  id: string;
  name: string;
  description?: string;
  content: string;
  /** The agent catalog entry this prompt is meant for. */
  presetId?: string;
  tags?: string[];
  /** Built-ins only: the catalog entry's keywords. */
  keywords?: string[];
  builtIn?: true;
  usageCount?: number;
  lastUsedAt?: number;
  createdAt: number;
  updatedAt: number;
};

/** What a new prompt is made from (the library fills in the rest). */
export interface PromptInput {
  name: string;
  description?: string;
  content: string;
  presetId?: string;
  tags?: readonly string[];
}

/** The length above which the prompt editor warns; nothing is cut. */
export const PROMPT_SOFT_CAP = 16 * 1024;
export const UNTITLED_PROMPT = 'Untitled prompt';
export const IMPORTED_PROMPT = 'Imported prompt';
export const BUILTIN_PROMPT_PREFIX = 'builtin:';

const agentEntries = (catalog: readonly CatalogEntry[]): CatalogEntry[] => catalog.filter((e) => e.kind === 'agent');

/** One read-only prompt per agent entry of the catalog, in catalog order. */
export function builtInPrompts(catalog: readonly CatalogEntry[] = NODE_CATALOG): LibraryPrompt[] {
  return agentEntries(catalog).map((entry) => {
    const prompt = entry.defaultData()['prompt'];
    return {
      id: BUILTIN_PROMPT_PREFIX + entry.id,
      name: entry.label,
      description: entry.description,
      content: typeof prompt === 'string' ? prompt : '',
      presetId: entry.id,
      ...(entry.keywords.length > 0 ? { keywords: [...entry.keywords] } : {}),
      builtIn: true,
      createdAt: 0,
      updatedAt: 0,
    };
  });
}

export function isBuiltInPromptId(id: string): boolean {
  return id.startsWith(BUILTIN_PROMPT_PREFIX);
}

export interface PresetOption {
  label: string;
  value: string;
}

/** The agent types a prompt can be meant for. */
export function presetOptions(catalog: readonly CatalogEntry[] = NODE_CATALOG): PresetOption[] {
  return agentEntries(catalog).map((e) => ({ label: e.label, value: e.id }));
}

/** The label of an agent type: its entry's label, the id itself when unknown, empty for none. */
export function presetLabel(id: string | undefined | null, catalog: readonly CatalogEntry[] = NODE_CATALOG): string {
  if (!id) return '';
  return agentEntries(catalog).find((e) => e.id === id)?.label ?? id;
}

/** A new user prompt record from its input: name never empty, description and tags cleaned, no use yet. */
export function newPromptRecord(input: PromptInput, now: number = Date.now(), random?: () => number): LibraryPrompt {
  const description = trimmedOrAbsent(input.description);
  const tags = cleanTags(input.tags);
  return {
    id: libraryId('prompt', now, random),
    name: input.name.trim() || UNTITLED_PROMPT,
    ...(description !== undefined ? { description } : {}),
    content: input.content,
    ...(input.presetId ? { presetId: input.presetId } : {}),
    ...(tags !== undefined ? { tags } : {}),
    usageCount: 0,
    createdAt: now,
    updatedAt: now,
  };
}

/** The input of "<name> (copy)" with the same description, content, agent type and tags. */
export function duplicateInput(prompt: LibraryPrompt): PromptInput {
  return {
    name: `${prompt.name} (copy)`,
    description: prompt.description,
    content: prompt.content,
    presetId: prompt.presetId,
    tags: prompt.tags,
  };
}

/** A built-in forks under its own name, its keywords standing in for tags it lacks; a user prompt duplicates. */
export function forkInput(prompt: LibraryPrompt): PromptInput {
  if (!prompt.builtIn) return duplicateInput(prompt);
  return {
    name: prompt.name,
    description: prompt.description,
    content: prompt.content,
    presetId: prompt.presetId,
    tags: prompt.tags && prompt.tags.length > 0 ? prompt.tags : prompt.keywords,
  };
}

/** A PROMPT.md file: null when it has no body. */
export function parsePromptMd(text: string): PromptInput | null {
  const doc = splitFrontMatter(text, ['name', 'description', 'preset', 'tags']);
  if (!doc || doc.body === '') return null;
  const { fields, body } = doc;
  const tags = fields['tags'] !== undefined ? parseTagList(fields['tags']) : [];
  const name = fields['name'] || firstHeading(body) || IMPORTED_PROMPT;
  return {
    name,
    ...(fields['description'] ? { description: fields['description'] } : {}),
    ...(fields['preset'] ? { presetId: fields['preset'] } : {}),
    ...(tags.length > 0 ? { tags } : {}),
    content: body,
  };
}

export function serializePromptMd(prompt: Pick<LibraryPrompt, 'name' | 'description' | 'presetId' | 'tags' | 'content'>): string {
  const lines = [`name: ${quoteValue(prompt.name)}`];
  if (prompt.description) lines.push(`description: ${quoteValue(prompt.description)}`);
  if (prompt.presetId) lines.push(`preset: ${prompt.presetId}`);
  if (prompt.tags && prompt.tags.length > 0) lines.push(`tags: [${prompt.tags.map(quoteValue).join(', ')}]`);
  return writeFrontMatterDoc(lines, prompt.content);
}

export function promptFileName(prompt: Pick<LibraryPrompt, 'name'>): string {
  return slugFileName(prompt.name, 'prompt', '.PROMPT.md');
}

/** What "Save current prompt" starts from; null for a node that is not an agent. */
export function promptFromAgent(
  agent: WorkflowNode,
  catalog: readonly CatalogEntry[] = NODE_CATALOG,
): { name: string; content: string; presetId?: string } | null {
  if (!isAgentNode(agent)) return null;
  const prompt = agent.data['prompt'];
  const preset = agentEntries(catalog).find((e) => e.defaultName === agent.name);
  return {
    name: agent.name || UNTITLED_PROMPT,
    content: typeof prompt === 'string' ? prompt : '',
    ...(preset ? { presetId: preset.id } : {}),
  };
}

const PLACEHOLDER = /\{\{\s*([A-Za-z0-9_.-]+)\s*\}\}/g;

/** The distinct names used inside {{ }} in order of first use. */
export function promptPlaceholders(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(PLACEHOLDER)) if (!names.includes(match[1]!)) names.push(match[1]!);
  return names;
}

export interface PromptCounts {
  words: number;
  chars: number;
  tokens: number;
  overCap: boolean;
}

/** Words (runs of non-white-space), characters, estimated tokens (chars / 4, rounded up) and the soft-cap warning. */
export function promptCounts(text: string): PromptCounts {
  const trimmed = text.trim();
  const words = trimmed === '' ? 0 : trimmed.split(/\s+/).length;
  return { words, chars: text.length, tokens: Math.ceil(text.length / 4), overCap: text.length > PROMPT_SOFT_CAP };
}

export function countsLine(counts: PromptCounts): string {
  return `${counts.words} words · ${counts.chars} / ${PROMPT_SOFT_CAP} chars · ~${counts.tokens} tokens`;
}

export interface PromptFilters {
  search: string;
  presetFilter: string | null;
  tagFilter: string | null;
}

/** Whether a prompt passes the library filters; the search looks at name, description, tags, keywords and content. */
export function promptMatches(prompt: LibraryPrompt, filters: PromptFilters): boolean {
  if (filters.presetFilter && prompt.presetId !== filters.presetFilter) return false;
  if (filters.tagFilter && !(prompt.tags ?? []).includes(filters.tagFilter)) return false;
  const needle = filters.search.trim().toLowerCase();
  if (needle === '') return true;
  const has = (text: string | undefined) => (text ?? '').toLowerCase().includes(needle);
  return (
    has(prompt.name) || has(prompt.description) || (prompt.tags ?? []).some(has) || (prompt.keywords ?? []).some(has) || has(prompt.content)
  );
}

/** Every tag of the prompts, distinct, sorted by locale comparison. */
export function allTagsOf(prompts: readonly LibraryPrompt[]): string[] {
  const tags = new Set<string>();
  for (const p of prompts) for (const t of p.tags ?? []) tags.add(t);
  return [...tags].sort((a, b) => a.localeCompare(b));
}

/** Tags typed as "a, b": split at commas, trimmed, empty parts dropped. */
export function tagsFromText(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

/** Whether applying `content` over `current` needs the replace question: only over a different, non-blank prompt. */
export function applyNeedsConfirm(current: string, content: string): boolean {
  return current.trim() !== '' && current.trim() !== content.trim();
}

export interface Snippet {
  label: string;
  tooltip: string;
  text: string;
}

/** The headings and variables the prompt editor inserts at the caret. */
export const PROMPT_SNIPPETS: readonly Snippet[] = [
  { label: '# Role', tooltip: 'Insert a Role heading', text: '# Role\n\nYou are …\n\n' },
  { label: '# Rules', tooltip: 'Insert a Rules heading', text: '# Rules\n\n- \n\n' },
  { label: '# Task', tooltip: 'Insert a Task heading', text: '# Task\n\n{{input}}\n' },
  { label: '# Output', tooltip: 'Insert an Output heading', text: '# Output\n\n- \n\n' },
  { label: '{{input}}', tooltip: 'Insert the incoming task variable', text: '{{input}}' },
];

export const PROMPT_PLACEHOLDER_TEXT = '# Role\n\nYou are…\n\n# Task\n\n{{input}}';

/** The text with `insert` replacing start..end (clamped to the text); the new text and the caret after the insert. */
export function insertAt(text: string, insert: string, start: number | null, end: number | null): { text: string; caret: number } {
  const from = Math.max(0, Math.min(start ?? text.length, text.length));
  const to = Math.max(from, Math.min(end ?? from, text.length));
  return { text: text.slice(0, from) + insert + text.slice(to), caret: from + insert.length };
}
