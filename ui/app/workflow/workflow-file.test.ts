import { describe, expect, it } from 'vitest';
import { readWorkflowFileText, workflowFileText } from './workflow-file';
import type { WorkflowSpec } from './workflow.model';

const spec: WorkflowSpec = {
  subWorkflows: { 'wf-child': { id: 'wf-child', name: 'Child', graph: { nodes: [], connections: [] } } },
  savedAt: '2026-01-02T03:04:05.678Z',
  settings: { timeoutMinutes: 5 },
  graph: {
    nodes: [
      {
        id: 'n1',
        name: 'Start',
        kind: 'manual-trigger',
        category: 'trigger',
        icon: 'ti ti-player-play',
        position: { x: 10.5, y: -3 },
        ports: [{ id: 'p1', name: 'Start', role: 'message-out' }],
        data: { note: 'ünïcödé ✓' },
      },
    ],
    connections: [],
  },
  description: 'Sorts mail',
  name: 'Mail: triage',
  id: 'wf-1',
  version: 1,
};

describe('workflow file text', () => {
  it('writes fields in file order, two-space indented, without BOM or trailing line break', () => {
    const text = workflowFileText(spec);
    expect(
      text.startsWith('{\n  "version": 1,\n  "id": "wf-1",\n  "name": "Mail: triage",\n  "description": "Sorts mail",\n  "graph": {'),
    ).toBe(true);
    expect(text.charCodeAt(0)).not.toBe(0xfeff);
    expect(text.endsWith('}')).toBe(true);
    const top = Object.keys(JSON.parse(text));
    expect(top).toEqual(['version', 'id', 'name', 'description', 'graph', 'settings', 'savedAt', 'subWorkflows']);
  });

  it('leaves out a blank description, empty settings and empty sub-workflows, and anything foreign', () => {
    const text = workflowFileText({ ...spec, description: '  ', settings: {}, subWorkflows: {}, ownerId: 'org-a' } as WorkflowSpec);
    expect(Object.keys(JSON.parse(text))).toEqual(['version', 'id', 'name', 'graph', 'savedAt']);
  });

  it('round-trips: the text read back gives an equal spec and the same bytes', () => {
    const text = workflowFileText(spec);
    const read = readWorkflowFileText(text);
    if (!read.ok) throw new Error(read.message);
    expect(read.spec).toEqual(spec);
    expect(workflowFileText(read.spec)).toBe(text);
    expect(readWorkflowFileText(`\ufeff${text}`).ok).toBe(true);
  });

  it.each([
    ['empty text', '', 'The workflow file is empty.'],
    ['invalid JSON', '{"version": 1,', 'The workflow file is not valid JSON'],
    ['a list', '[]', 'This is not a workflow'],
    ['no graph', '{"version":1,"id":"x","name":"x"}', 'The workflow has no graph.'],
    ['a newer format', '{"version":2,"graph":{"nodes":[],"connections":[]}}', 'this version of the studio reads format 1'],
  ])('refuses %s with a sentence', (_label, text, message) => {
    const read = readWorkflowFileText(text);
    expect(read.ok).toBe(false);
    if (!read.ok) expect(read.message).toContain(message);
  });
});
