import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { workflowFileText } from './workflow-file';
import { WorkflowFileService } from './workflow-file.service';
import type { WorkflowSpec } from './workflow.model';

const spec: WorkflowSpec = {
  version: 1,
  id: 'wf-1',
  name: 'Q3 report: v2/final!',
  graph: { nodes: [], connections: [] },
  savedAt: '2026-01-02T03:04:05.678Z',
};

function setup(host: FakeHostBridge): WorkflowFileService {
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host)] });
  return TestBed.inject(WorkflowFileService);
}

afterEach(() => TestBed.resetTestingModule());

describe('WorkflowFileService', () => {
  it('exports the file text exactly, with the sanitised default name', async () => {
    const host = new FakeHostBridge().handle('plugin:dialog|save', '/tmp/out.zelkor.json').handle('write_workflow_file', null);
    const files = setup(host);
    // Fields given out of order still land in file order.
    const shuffled = { savedAt: spec.savedAt, graph: spec.graph, name: spec.name, id: spec.id, version: 1 } as WorkflowSpec;
    await expect(files.exportSpec(shuffled)).resolves.toBe('/tmp/out.zelkor.json');
    expect(host.callsOf('plugin:dialog|save')[0]).toMatchObject({ title: 'Export workflow', defaultPath: 'Q3 report v2final.zelkor.json' });
    expect(host.callsOf('write_workflow_file')).toEqual([{ path: '/tmp/out.zelkor.json', content: workflowFileText(spec) }]);
  });

  it('writes nothing when the save dialog is cancelled', async () => {
    const host = new FakeHostBridge().handle('plugin:dialog|save', null);
    await expect(setup(host).exportSpec(spec)).resolves.toBeNull();
    expect(host.callsOf('write_workflow_file')).toEqual([]);
  });

  it('opens a workflow file as its spec', async () => {
    const host = new FakeHostBridge()
      .handle('plugin:dialog|open', '/tmp/in.zelkor.json')
      .handle('read_workflow_file', workflowFileText(spec));
    await expect(setup(host).openFile()).resolves.toEqual({ path: '/tmp/in.zelkor.json', spec });
  });

  it('refuses a file whose graph is malformed with a sentence naming it', async () => {
    const bad = JSON.stringify({ version: 1, name: 'x', graph: { nodes: [{ id: 'n1' }], connections: [] } });
    const host = new FakeHostBridge().handle('plugin:dialog|open', '/tmp/bad.json').handle('read_workflow_file', bad);
    await expect(setup(host).openFile()).rejects.toThrow(
      'The file "/tmp/bad.json" cannot be opened as a workflow: Node "n1" of the workflow has no name.',
    );
  });

  it('says the desktop app is needed in a plain browser', async () => {
    const files = setup(new FakeHostBridge({ isDesktop: false }));
    await expect(files.exportSpec(spec)).rejects.toThrow('Saving workflow files is only available in the desktop app.');
    await expect(files.openFile()).rejects.toThrow('Opening workflow files is only available in the desktop app.');
  });
});
