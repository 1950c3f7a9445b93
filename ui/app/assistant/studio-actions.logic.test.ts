import { describe, expect, it } from 'vitest';
import { failureSentence, isDangerous, summarizeActions, toolDefinition, validateArgs, type StudioAction } from './studio-actions.logic';

const action = (fields: Partial<StudioAction>): StudioAction => ({
  id: 'x',
  label: 'X',
  description: 'Does x.',
  surface: 'graph',
  access: 'read',
  risk: 'silent',
  minLevel: 'operator',
  run: () => ({ ok: true }),
  ...fields,
});

const listRuns = action({
  id: 'run_list',
  params: {
    activeWorkflowOnly: { type: 'boolean', description: 'b' },
    limit: { type: 'number', description: 'n' },
  },
});
const promptRead = action({
  id: 'prompt_read',
  params: { nodeId: { type: 'string', description: 'id' }, nodeName: { type: 'string', description: 'n' } },
});
const typed = action({
  id: 'typed',
  params: {
    name: { type: 'string', description: 'name', required: true },
    matcher: { type: 'string', description: 'm', enum: ['exact', 'contains'] },
    tags: { type: 'string[]', description: 't' },
    config: { type: 'object', description: 'c' },
    value: { type: 'any', description: 'v' },
  },
});

describe('argument validation', () => {
  it.each([
    [
      'numbers and booleans in strings are coerced',
      listRuns,
      { limit: '7', activeWorkflowOnly: 'false' },
      { ok: true, args: { limit: 7, activeWorkflowOnly: false } },
    ],
    [
      'a blank number string is not coerced',
      listRuns,
      { limit: ' ' },
      { ok: false, message: "Invalid parameter 'limit': expected number." },
    ],
    ['Infinity is no number', listRuns, { limit: 'Infinity' }, { ok: false, message: "Invalid parameter 'limit': expected number." }],
    [
      '"yes" is no boolean',
      listRuns,
      { activeWorkflowOnly: 'yes' },
      { ok: false, message: "Invalid parameter 'activeWorkflowOnly': expected boolean." },
    ],
    ['a number for a string fails', promptRead, { nodeId: 5 }, { ok: false, message: "Invalid parameter 'nodeId': expected string." }],
    ['undeclared arguments are dropped', promptRead, { nodeId: 'n1', extra: 1 }, { ok: true, args: { nodeId: 'n1' } }],
    ['absent arguments count as none', promptRead, undefined, { ok: true, args: {} }],
    ['null counts as missing', typed, { name: null }, { ok: false, message: "Invalid parameter 'name': it is required." }],
    ['an array is no argument object', promptRead, ['n1'], { ok: false, message: "Arguments for 'prompt_read' must be a JSON object." }],
    [
      'a value outside the enum',
      typed,
      { name: 'a', matcher: 'fuzzy' },
      { ok: false, message: "Invalid parameter 'matcher': expected one of exact, contains." },
    ],
    [
      'a string list with a number',
      typed,
      { name: 'a', tags: ['x', 1] },
      { ok: false, message: "Invalid parameter 'tags': expected string[]." },
    ],
    ['an array is no object', typed, { name: 'a', config: [] }, { ok: false, message: "Invalid parameter 'config': expected object." }],
    ['any takes anything', typed, { name: 'a', value: [1, { b: 2 }] }, { ok: true, args: { name: 'a', value: [1, { b: 2 }] } }],
  ])('%s', (_label, a, args, expected) => {
    expect(validateArgs(a, args)).toEqual(expected);
  });
});

describe('tool definitions', () => {
  it('maps each parameter type and lists the required ones', () => {
    expect(toolDefinition(typed)).toEqual({
      name: 'typed',
      description: 'Does x.',
      parameters: {
        type: 'object',
        properties: {
          name: { description: 'name', type: 'string' },
          matcher: { description: 'm', type: 'string', enum: ['exact', 'contains'] },
          tags: { description: 't', type: 'array', items: { type: 'string' } },
          config: { description: 'c', type: 'object' },
          value: { description: 'v' },
        },
        required: ['name'],
      },
    });
  });
});

describe('summarizeActions', () => {
  const set = [
    action({ id: 'graph_read_state', description: 'Reads.' }),
    action({ id: 'eval_list_suites', surface: 'evals', description: 'Lists.', minLevel: 'builder' }),
    action({ id: 'graph_remove_node', risk: 'confirm', description: 'Removes.', minLevel: 'builder' }),
  ];
  it.each([
    [
      'a builder sees every surface, grouped by first appearance',
      set,
      '### graph\n- graph_read_state: Reads.\n- graph_remove_node (asks the user to confirm): Removes.\n\n### evals\n- eval_list_suites: Lists.',
    ],
    ['an operator sees only operator actions', set.filter((a) => a.minLevel === 'operator'), '### graph\n- graph_read_state: Reads.'],
  ])('%s', (_label, actions, expected) => {
    expect(summarizeActions(actions)).toBe(expected);
  });
});

describe('failure sentences', () => {
  const long = 'x'.repeat(300);
  it.each([
    ['collapses white space and keeps the first sentence', new Error('  Disk   full.\n Try later. '), 'Disk full.'],
    ['a dot inside a word does not end the sentence', new Error('Bad file a.json here! Then more.'), 'Bad file a.json here!'],
    ['a long text without a sentence end is cut to 197 and an ellipsis', new Error(long), `${'x'.repeat(197)}…`],
    ['an empty message', new Error('   '), 'The action failed for an unknown reason.'],
    ['a thrown string', 'Nope? Really.', 'Nope?'],
    ['a thrown object', { code: 1 }, 'The action failed for an unknown reason.'],
  ])('%s', (_label, error, expected) => {
    expect(failureSentence(error)).toBe(expected);
  });

  it.each([
    ['graph_remove_node', true],
    ['eval_delete_suite', true],
    ['portal_unpublish', true],
    ['version_restore', true],
    ['run_start', false],
  ])('%s danger tone: %s', (id, danger) => {
    expect(isDangerous(id)).toBe(danger);
  });
});
