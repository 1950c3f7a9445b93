import { describe, expect, it } from 'vitest';
import { NODE_CATALOG, createNode, findCatalogEntry } from '../workflow/logic';
import {
  PROMPT_SOFT_CAP,
  applyNeedsConfirm,
  builtInPrompts,
  countsLine,
  forkInput,
  insertAt,
  newPromptRecord,
  parsePromptMd,
  presetLabel,
  promptCounts,
  promptFileName,
  promptFromAgent,
  promptMatches,
  promptPlaceholders,
  serializePromptMd,
  type LibraryPrompt,
} from './prompt-library.logic';
import { parseSkillMd, serializeSkillMd, skillFileName } from './skill-library.logic';
import { parseTagList, unquoteValue } from './library-files.logic';

describe('PROMPT.md', () => {
  it.each([
    ['a colon', 'Ops: triage'],
    ['a double quote', 'Ops "triage"'],
    ['a backslash with a quote', 'C:\\temp "x"'],
    ['a plain backslash', 'back\\slash'],
    ['a comma', 'one, two'],
    ['nothing special', 'Lead Qualifier'],
  ])('a name with %s survives any number of round trips', (_label, name) => {
    let prompt = { name, description: `About ${name}`, presetId: 'agent-writer', tags: ['x', name], content: '# Body\n\ntext' };
    for (let i = 0; i < 3; i += 1) {
      const parsed = parsePromptMd(serializePromptMd(prompt))!;
      expect(parsed).toEqual(prompt);
      prompt = { ...prompt, ...parsed } as typeof prompt;
    }
  });

  it('writes quoted values as JSON strings and the exact layout', () => {
    expect(
      serializePromptMd({
        name: 'Ops: "triage"',
        description: 'plain',
        presetId: 'agent-writer',
        tags: ['sales', 'a,b'],
        content: '  Hi  \n',
      }),
    ).toBe('---\nname: "Ops: \\"triage\\""\ndescription: plain\npreset: agent-writer\ntags: [sales, "a,b"]\n---\n\nHi\n');
    expect(serializePromptMd({ name: 'Bare', content: 'x' })).toBe('---\nname: Bare\n---\n\nx\n');
  });

  it.each<[string, string, ReturnType<typeof parsePromptMd>]>([
    [
      'a file without front matter takes its heading',
      '## Reviewer\n\nCheck it.',
      { name: 'Reviewer', content: '## Reviewer\n\nCheck it.' },
    ],
    ['an empty name without heading', '---\nname:\n---\nJust text', { name: 'Imported prompt', content: 'Just text' }],
    ['only front matter', '---\nname: X\n---\n', null],
    ['an empty file', '  \r\n ', null],
    [
      'CRLF line ends and stray keys',
      "---\r\nname: 'Quoted'\r\nother: 1\r\ndescription:\r\npreset:\r\n---\r\nBody",
      { name: 'Quoted', content: 'Body' },
    ],
    [
      'tags with stray spaces and quotes',
      '---\nname: T\ntags: [ a , "b" ,, \'c\' ]\n---\nB',
      { name: 'T', tags: ['a', 'b', 'c'], content: 'B' },
    ],
    ['an empty tag list', '---\nname: T\ntags: []\n---\nB', { name: 'T', content: 'B' }],
    ['a quoted value that is not JSON only loses its quotes', '---\nname: "a \\q"\n---\nB', { name: 'a \\q', content: 'B' }],
  ])('%s', (_label, text, expected) => {
    expect(parsePromptMd(text)).toEqual(expected);
  });

  it.each([
    ['Lead Qualifier 2!', 'lead-qualifier-2.PROMPT.md', 'lead-qualifier-2.SKILL.md'],
    ['?!…', 'prompt.PROMPT.md', 'skill.SKILL.md'],
    ['../../etc/passwd', 'etc-passwd.PROMPT.md', 'etc-passwd.SKILL.md'],
  ])('the name %s gives the file names %s and %s', (name, promptFile, skillFile) => {
    expect(promptFileName({ name })).toBe(promptFile);
    expect(skillFileName({ name })).toBe(skillFile);
  });

  it('reads double-quoted JSON strings decoded and other quotes as they stand', () => {
    expect(unquoteValue(' "a\\"b" ')).toBe('a"b');
    expect(unquoteValue("'it''s'")).toBe("it''s");
    expect(parseTagList('["x, y", z]')).toEqual(['x, y', 'z']);
  });
});

describe('SKILL.md', () => {
  it('round trips name and description, reading no other key', () => {
    const skill = { name: 'API: "docs"', description: 'When \\ calling', content: '# Use\n- a' };
    expect(parseSkillMd(serializeSkillMd(skill))).toEqual(skill);
    expect(parseSkillMd('---\nname: S\npreset: agent-writer\ntags: [a]\n---\nBody')).toEqual({ name: 'S', content: 'Body' });
  });

  it.each([
    ['no front matter, no heading', 'Plain guidance', { name: 'Imported skill', content: 'Plain guidance' }],
    ['a heading', '# Conventions\nUse tabs', { name: 'Conventions', content: '# Conventions\nUse tabs' }],
    ['front matter only', '---\nname: S\ndescription: d\n---', null],
  ])('%s', (_label, text, expected) => {
    expect(parseSkillMd(text)).toEqual(expected);
  });
});

describe('prompt helpers', () => {
  it('builds one read-only built-in per agent entry, in catalog order', () => {
    const builtIns = builtInPrompts();
    const agents = NODE_CATALOG.filter((e) => e.kind === 'agent');
    expect(builtIns.map((p) => p.id)).toEqual(agents.map((e) => `builtin:${e.id}`));
    const writer = builtIns.find((p) => p.id === 'builtin:agent-writer')!;
    expect(writer).toMatchObject({ name: 'Writer', presetId: 'agent-writer', builtIn: true, createdAt: 0 });
    expect(writer.content).toContain('You are a skilled writer');
    expect(presetLabel('agent-writer')).toBe('Writer');
    expect(presetLabel('custom-x')).toBe('custom-x');
    expect(presetLabel(undefined)).toBe('');
  });

  it('cleans new prompts: blank name, blank description, repeated tags', () => {
    const p = newPromptRecord({ name: '  ', description: '  ', content: ' keep ', tags: [' a', 'b ', 'a', ''] }, 1000, () => 0.5);
    expect(p).toEqual({
      id: expect.stringMatching(/^prompt-rs-[0-9a-z]{4}$/),
      name: 'Untitled prompt',
      content: ' keep ',
      tags: ['a', 'b'],
      usageCount: 0,
      createdAt: 1000,
      updatedAt: 1000,
    });
  });

  it('forks a built-in with its keywords as tags, and a user prompt as a copy', () => {
    const builtIn = builtInPrompts().find((p) => p.id === 'builtin:agent-researcher')!;
    expect(forkInput(builtIn)).toMatchObject({
      name: 'Researcher',
      tags: ['research', 'facts', 'investigate'],
      presetId: 'agent-researcher',
    });
    const mine = newPromptRecord({ name: 'Mine', content: 'c', tags: ['t'] });
    expect(forkInput(mine)).toMatchObject({ name: 'Mine (copy)', content: 'c', tags: ['t'] });
  });

  it('lists placeholders once each, in order of first use', () => {
    expect(promptPlaceholders('{{input}} then {{ user.name }} and {{  input }} {{bad name}} {{a-b_c}}')).toEqual([
      'input',
      'user.name',
      'a-b_c',
    ]);
  });

  it.each([
    [PROMPT_SOFT_CAP, false],
    [PROMPT_SOFT_CAP + 1, true],
  ])('%i characters warn: %s', (length, overCap) => {
    expect(promptCounts('x'.repeat(length)).overCap).toBe(overCap);
  });

  it('counts words, characters and tokens', () => {
    expect(countsLine(promptCounts('  one two\nthree '))).toBe('3 words · 16 / 16384 chars · ~4 tokens');
    expect(promptCounts('   ')).toMatchObject({ words: 0, chars: 3 });
  });

  it('starts a saved prompt from an agent, finding its agent type by default name', () => {
    const writer = createNode(findCatalogEntry('agent-writer')!, { x: 0, y: 0 });
    expect(promptFromAgent(writer)).toEqual({ name: 'Writer', content: writer.data['prompt'], presetId: 'agent-writer' });
    expect(promptFromAgent({ ...writer, name: 'Mine', data: {} })).toEqual({ name: 'Mine', content: '' });
    expect(promptFromAgent(createNode(findCatalogEntry('data-http-request')!, { x: 0, y: 0 }))).toBeNull();
  });

  it('filters by agent type, tag and search over name, description, tags, keywords and content', () => {
    const p = {
      ...newPromptRecord({ name: 'Sales', content: 'Keep the tone warm', presetId: 'agent-writer', tags: ['email'] }),
      keywords: ['outreach'],
    } as LibraryPrompt;
    const f = (search: string, presetFilter: string | null = null, tagFilter: string | null = null) =>
      promptMatches(p, { search, presetFilter, tagFilter });
    expect([f('TONE'), f('outreach'), f('email'), f(' sal '), f('nothing')]).toEqual([true, true, true, true, false]);
    expect([f('', 'agent-writer'), f('', 'agent-reviewer'), f('', null, 'email'), f('', null, 'x')]).toEqual([true, false, true, false]);
  });

  it('asks before replacing only a different, non-blank prompt', () => {
    expect([applyNeedsConfirm('', 'new'), applyNeedsConfirm(' same\n', 'same'), applyNeedsConfirm('old', 'new')]).toEqual([
      false,
      false,
      true,
    ]);
  });

  it.each([
    ['a selection is replaced', 'abcdef', 1, 3, 'aXdef', 2],
    ['no selection appends', 'abc', null, null, 'abcX', 4],
    ['a caret past the end is clamped', 'ab', 9, 9, 'abX', 3],
  ])('insert at the caret: %s', (_l, text, start, end, result, caret) => {
    expect(insertAt(text, 'X', start, end)).toEqual({ text: result, caret });
  });
});
