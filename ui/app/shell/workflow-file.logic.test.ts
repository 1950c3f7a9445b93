import { describe, expect, it } from 'vitest';
import { exportFileName, parseWorkflowFile } from './workflow-file.logic';

describe('exportFileName', () => {
  it.each([
    ['Sales report: Q3/final', 'Sales report Q3final.zelkor.json'],
    ['???', 'workflow.zelkor.json'],
    ['', 'workflow.zelkor.json'],
    ['  padded  ', 'padded.zelkor.json'],
    ['snake_case-and-dash', 'snake_case-and-dash.zelkor.json'],
    ['Café ünïcode', 'Caf ncode.zelkor.json'],
    ['../../etc/passwd', 'etcpasswd.zelkor.json'],
    [undefined, 'workflow.zelkor.json'],
  ])('%j suggests %j', (name, expected) => {
    expect(exportFileName(name)).toBe(expected);
  });
});

describe('parseWorkflowFile', () => {
  const good = { version: 1, id: 'wf-1', name: 'A', graph: { nodes: [], connections: [] }, savedAt: 1 };

  it('gives back an equal value for a saved workflow', () => {
    expect(parseWorkflowFile('/a.zelkor.json', JSON.stringify(good, null, 2))).toEqual(good);
  });

  it.each([
    ['not JSON', '{nope', 'The file "/x.json" is not valid JSON, so it cannot be opened as a workflow.'],
    ['a number', '42', 'The file "/x.json" is not a Zelkor workflow: it does not hold a workflow object.'],
    ['null', 'null', 'The file "/x.json" is not a Zelkor workflow: it does not hold a workflow object.'],
    ['an array', '[]', 'The file "/x.json" is not a Zelkor workflow: it does not hold a workflow object.'],
    ['an empty object', '{}', 'The file "/x.json" is not a Zelkor workflow: its version is null, not 1.'],
    ['version 2', '{"version":2,"graph":{"nodes":[],"connections":[]}}', 'its version is 2, not 1'],
    ['no graph', '{"version":1}', 'it has no graph'],
    ['nodes not a list', '{"version":1,"graph":{"nodes":{},"connections":[]}}', 'its graph has no list of nodes'],
    ['no connections', '{"version":1,"graph":{"nodes":[]}}', 'its graph has no list of connections'],
    ['a numeric name', '{"version":1,"name":3,"graph":{"nodes":[],"connections":[]}}', 'its name is not text'],
    ['a package.json', '{"name":"x","version":"1.0.0"}', 'its version is "1.0.0", not 1'],
  ])('refuses %s with a sentence', (_label, text, message) => {
    expect(() => parseWorkflowFile('/x.json', text)).toThrowError(message);
  });
});
