import { describe, expect, it } from 'vitest';
import { checkWorkflowGraphShape, checkWorkflowSpecShape, parseWorkflowSpecText } from './spec-shape';

function validSpec(): Record<string, any> {
  return {
    version: 1,
    id: 'wf-1',
    name: 'Flow',
    graph: {
      nodes: [
        {
          id: 'n1',
          name: 'Start',
          kind: 'manual-trigger',
          category: 'trigger',
          icon: 'ti ti-player-play',
          position: { x: 0, y: 0 },
          ports: [{ id: 'n1-out', name: 'Start', role: 'message-out' }],
          data: {},
        },
        {
          id: 'n2',
          name: 'Agent',
          kind: 'agent',
          category: 'agent',
          icon: 'ti ti-robot',
          position: { x: 200, y: 0 },
          ports: [{ id: 'n2-task', name: 'Task', role: 'message-in' }],
          data: { prompt: 'x' },
        },
      ],
      connections: [{ id: 'c1', outputId: 'n1-out-out', inputId: 'n2-task-in', kind: 'handoff' }],
    },
    savedAt: '2025-01-01T00:00:00.000Z',
  };
}

function broken(change: (spec: Record<string, any>) => void): Record<string, any> {
  const spec = validSpec();
  change(spec);
  return spec;
}

describe('checkWorkflowSpecShape', () => {
  it('accepts a complete spec and returns it unchanged', () => {
    const spec = validSpec();
    const result = checkWorkflowSpecShape(spec);
    expect(result).toEqual({ ok: true, spec });
    if (result.ok) expect(result.spec).toBe(spec);
  });

  it('accepts a spec without the optional and caller-filled fields', () => {
    expect(
      checkWorkflowSpecShape(
        broken((s) => {
          delete s['name'];
          delete s['id'];
          delete s['savedAt'];
          delete s['version'];
        }),
      ).ok,
    ).toBe(true);
  });

  it.each([
    ['42', 42, 'This is not a workflow: a workflow file holds one JSON object.'],
    ['null', null, 'This is not a workflow: a workflow file holds one JSON object.'],
    ['a list', [validSpec()], 'This is not a workflow: a workflow file holds one JSON object.'],
    ['{}', {}, 'The workflow has no graph.'],
    ['a graph without nodes', broken((s) => delete s['graph'].nodes), 'The workflow has a graph without a list of nodes.'],
    [
      'a graph without connections',
      broken((s) => delete s['graph'].connections),
      'The workflow has a graph without a list of connections.',
    ],
    ['a node without ports', broken((s) => delete s['graph'].nodes[1].ports), 'Node "n2" of the workflow has no list of ports.'],
    ['a node that is text', broken((s) => (s['graph'].nodes[0] = 'node')), 'Node 1 of the workflow is not an object.'],
    ['an unknown kind', broken((s) => (s['graph'].nodes[1].kind = 'robot')), 'Node "n2" of the workflow has the unknown kind "robot".'],
    [
      'a missing position',
      broken((s) => (s['graph'].nodes[1].position = { x: 'a', y: 0 })),
      'Node "n2" of the workflow has no position with numeric x and y.',
    ],
    ['a node without data', broken((s) => delete s['graph'].nodes[0].data), 'Node "n1" of the workflow has no data object.'],
    ['a repeated node id', broken((s) => (s['graph'].nodes[1].id = 'n1')), 'Node "n1" of the workflow appears more than once.'],
    [
      'a port with an unknown role',
      broken((s) => (s['graph'].nodes[1].ports[0].role = 'input')),
      'Port "n2-task" has the unknown role "input".',
    ],
    [
      'a repeated port id',
      broken((s) => (s['graph'].nodes[1].ports[0].id = 'n1-out')),
      'The port id "n1-out" is used more than once in the workflow.',
    ],
    [
      'a connection without an input',
      broken((s) => delete s['graph'].connections[0].inputId),
      'Connection "c1" lacks its outputId or inputId.',
    ],
    [
      'a connection of unknown kind',
      broken((s) => (s['graph'].connections[0].kind = 'pipe')),
      'Connection "c1" has the unknown kind "pipe".',
    ],
    ['a newer format', broken((s) => (s['version'] = 2)), 'This workflow uses format 2; this version of the studio reads format 1.'],
    ['a name that is not text', broken((s) => (s['name'] = 7)), 'The workflow has a name that is not text.'],
    ['settings that are a list', broken((s) => (s['settings'] = [])), 'The workflow has settings that are not an object.'],
    [
      'variables that are not a list',
      broken((s) => (s['settings'] = { variables: 'x' })),
      'The workflow has variables that are not a list.',
    ],
    [
      'a broken sub-workflow',
      broken((s) => (s['subWorkflows'] = { 'wf-2': { id: 'wf-2', name: 'B', graph: { nodes: [] } } })),
      'The sub-workflow "wf-2" has a graph without a list of connections.',
    ],
  ])('refuses %s', (_label, value, message) => {
    expect(checkWorkflowSpecShape(value)).toEqual({ ok: false, message });
  });

  it('checks a bare graph the same way', () => {
    expect(checkWorkflowGraphShape({ nodes: [], connections: [] }).ok).toBe(true);
    expect(checkWorkflowGraphShape({ nodes: [] })).toEqual({
      ok: false,
      message: 'The workflow has a graph without a list of connections.',
    });
  });
});

describe('parseWorkflowSpecText', () => {
  it('parses and checks text, with or without a byte-order mark', () => {
    const text = JSON.stringify(validSpec(), null, 2);
    expect(parseWorkflowSpecText(text).ok).toBe(true);
    expect(parseWorkflowSpecText('\ufeff' + text).ok).toBe(true);
  });
  it.each([
    ['', 'The workflow file is empty.'],
    ['  ', 'The workflow file is empty.'],
    ['42', 'This is not a workflow: a workflow file holds one JSON object.'],
  ])('refuses %j', (text, message) => {
    expect(parseWorkflowSpecText(text)).toEqual({ ok: false, message });
  });
  it('names invalid JSON', () => {
    const result = parseWorkflowSpecText('{"version": 1,');
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.message).toMatch(/^The workflow file is not valid JSON: /);
  });
});
