import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readWorkflowFileText, workflowFileText } from '../../ui/app/workflow/workflow-file';
import type { WorkflowSpec } from '../../ui/app/workflow/workflow.model';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';

// The same options the desktop bridge passes to the native dialogs.
const SAVE_OPTIONS = {
  title: 'Export workflow',
  defaultPath: 'Q3 report v2final.zelkor.json',
  filters: [{ name: 'Zelkor Workflow', extensions: ['zelkor.json'] }],
};
const OPEN_OPTIONS = {
  title: 'Open workflow',
  multiple: false,
  directory: false,
  filters: [{ name: 'Zelkor Workflow', extensions: ['zelkor.json', 'json'] }],
};

const spec: WorkflowSpec = {
  version: 1,
  id: 'wf-mdx1k2-0123456789ab',
  name: 'Q3 report: v2/final!',
  description: 'Collects the numbers — and writes them up ✓',
  graph: {
    nodes: [
      {
        id: 'node-a',
        name: 'Start',
        kind: 'manual-trigger',
        category: 'trigger',
        icon: 'ti ti-player-play',
        position: { x: 80, y: 120.5 },
        ports: [{ id: 'node-a-p0', name: 'Start', role: 'message-out' }],
        data: {},
      },
      {
        id: 'node-b',
        name: 'Writer',
        kind: 'agent',
        category: 'agent',
        icon: 'ti ti-robot',
        position: { x: 360, y: 120 },
        ports: [
          { id: 'node-b-p0', name: 'Task', role: 'message-in' },
          { id: 'node-b-p1', name: 'Result', role: 'message-out' },
        ],
        data: { prompt: 'Summarise "Q3"\nin three lines.', temperature: 0.2 },
      },
    ],
    connections: [{ id: 'conn-mdx1k2-0', outputId: 'node-a-p0-out', inputId: 'node-b-p0-in', kind: 'handoff' }],
  },
  settings: { timeoutMinutes: 10 },
  savedAt: '2026-03-04T05:06:07.089Z',
};

describe('workflow files through the native dialogs', () => {
  let app: AppSession;
  let profile: Profile;

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile);
  });
  afterAll(async () => {
    await app?.close();
  });

  it('exports a workflow to the path picked in the save dialog and reopens it with an equal graph', async () => {
    const target = join(profile.home, 'exports', 'Q3 report v2final.zelkor.json');
    const text = workflowFileText(spec);

    queueDialogAnswer(profile, target, 1);
    const saved = await app.invoke('plugin:dialog|save', SAVE_OPTIONS);
    expect(saved).toEqual({ ok: true, value: target });
    expect(await app.invoke('write_workflow_file', { path: target, content: text })).toEqual({ ok: true, value: null });

    const bytes = readFileSync(target);
    expect(bytes.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf]))).toBe(false);
    expect(bytes.toString('utf8')).toBe(text);
    expect(text.endsWith('\n')).toBe(false);

    queueDialogAnswer(profile, target, 2);
    const opened = await app.executeAsync<{ path: unknown; text: unknown; graph: unknown }>(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__ZELKOR_IPC__;
       (async () => {
         const path = await ipc.invoke('plugin:dialog|open', arguments[0]);
         const text = await ipc.invoke('read_workflow_file', { path });
         return { path, text, graph: JSON.parse(text).graph };
       })().then(done, (error) => done({ path: null, text: String(error), graph: null }));`,
      OPEN_OPTIONS,
    );
    expect(opened.path).toBe(target);
    expect(opened.text).toBe(text);
    expect(opened.graph).toEqual(spec.graph);
    const reread = readWorkflowFileText(opened.text as string);
    expect(reread.ok && reread.spec).toEqual(spec);
    expect(reread.ok && workflowFileText(reread.spec)).toBe(text);

    const log = readFileSync(join(profile.env['ZELKOR_TEST_DIALOG_DIR']!, 'dialogs.log'), 'utf8')
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as { kind: string; options: { title: string; defaultPath?: string } });
    expect(log.map((entry) => [entry.kind, entry.options.title])).toEqual([
      ['save', 'Export workflow'],
      ['open', 'Open workflow'],
    ]);
    expect(log[0].options.defaultPath).toBe('Q3 report v2final.zelkor.json');
  });
});
