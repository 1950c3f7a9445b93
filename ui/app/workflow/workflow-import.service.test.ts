import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { parse as parseYaml } from 'yaml';
import { PanelLayoutService, ToastService } from '../frame';
import { setupWorkflowTestBed, teardownWorkflowTestBed, type WorkflowTestBed } from './testing/workflow-fakes';
import { WorkflowImportService, type ConversionAssistant, type ConversionTask } from './workflow-import.service';
import { WorkflowService } from './workflow.service';

const fixture = (name: string): string => readFileSync(resolve(process.cwd(), 'fixtures/imports', name), 'utf8');

afterEach(teardownWorkflowTestBed);

class FakeAssistant implements ConversionAssistant {
  readonly tasks: ConversionTask[] = [];
  constructor(private readonly isBusy = false) {}
  busy(): boolean {
    return this.isBusy;
  }
  converterPrompt(): string {
    return 'converter prompt';
  }
  sendTask(task: ConversionTask): void {
    this.tasks.push(task);
  }
  newThread?: () => void;
}

async function start(options: { desktop?: boolean; assistant?: ConversionAssistant } = {}) {
  const bed: WorkflowTestBed = setupWorkflowTestBed({ desktop: options.desktop ?? true });
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  const importer = TestBed.inject(WorkflowImportService);
  if (options.assistant) importer.attachAssistant(options.assistant);
  const toast = TestBed.inject(ToastService);
  const pick = (path: string, text: string) => bed.host.handle('plugin:dialog|open', path).handle('read_workflow_file', text);
  return { bed, workflow, importer, pick, toasts: () => toast.entries().map((t) => [t.severity, t.summary, t.detail]) };
}

describe("File ▸ Import of another tool's export", () => {
  it.each([
    ['n8n', '/home/u/lead-intake.json', fixture('n8n-lead-intake.json'), 'Import from n8n: "Lead intake" (4 nodes)', 'an n8n'],
    ['Flowise', '/home/u/triage.json', fixture('flowise-support-triage.json'), 'Import from Flowise (5 nodes)', 'a Flowise'],
    ['Dify', '/home/u/triage.yml', fixture('dify-support-triage.yml'), 'Import from Dify: "Support triage" (4 nodes)', 'a Dify'],
  ])('the %s export is named for what it is, not refused as a broken workflow', async (_tool, path, text, label, what) => {
    const { workflow, importer, pick, toasts } = await start();
    pick(path, text);
    await importer.importFile();
    expect(toasts()).toEqual([
      [
        'warning',
        label,
        `The file "${path}" is ${what} workflow export, not a Zelkor workflow. Converting it needs the assistant, which is not available in this build.`,
      ],
    ]);
    expect(workflow.documents()).toHaveLength(1);
  });

  const difyJson = () => JSON.stringify(parseYaml(fixture('dify-support-triage.yml')));
  it.each([
    [
      'n8n',
      '/home/u/lead-intake.json',
      () => fixture('n8n-lead-intake.json'),
      'Convert this n8n workflow?',
      '"lead-intake.json" is an n8n export (4 nodes)',
      'Lead intake',
    ],
    [
      'Flowise',
      '/home/u/triage.json',
      () => fixture('flowise-support-triage.json'),
      'Convert this Flowise workflow?',
      '"triage.json" is a Flowise export (5 nodes)',
      'Imported Workflow',
    ],
    [
      'Dify YAML',
      '/home/u/triage.yml',
      () => fixture('dify-support-triage.yml'),
      'Convert this Dify workflow?',
      '"triage.yml" is a Dify export (4 nodes)',
      'Support triage',
    ],
    [
      'Dify JSON',
      'C:\\exports\\triage.json',
      difyJson,
      'Convert this Dify workflow?',
      '"triage.json" is a Dify export (4 nodes)',
      'Support triage',
    ],
  ])(
    'offers to convert the %s export; accepted, a new tab gets the task and the Assistant tab shows',
    async (_tool, path, text, title, start_, tabName) => {
      const assistant = new FakeAssistant();
      const fresh: string[] = [];
      assistant.newThread = () => fresh.push(workflow.activeName());
      const { bed, workflow, importer, pick, toasts } = await start({ assistant });
      const panels = TestBed.inject(PanelLayoutService);
      bed.confirmAnswers.push(true);
      pick(path, text());
      await importer.importFile();
      expect(bed.confirms).toEqual([
        {
          title,
          message: `${start_}, not a Zelkor workflow. The assistant can rebuild it in a new tab as a plan you review and apply.`,
        },
      ]);
      expect(workflow.documents()).toHaveLength(2);
      expect(workflow.activeName()).toBe(tabName);
      expect(fresh).toEqual([tabName]);
      expect(assistant.tasks).toHaveLength(1);
      expect(assistant.tasks[0]).toMatchObject({ systemPrompt: 'converter prompt', mode: 'plan', origin: 'converter' });
      expect(assistant.tasks[0].request.startsWith(`Convert this ${title.split(' ')[2]} workflow to a Zelkor workflow:`)).toBe(true);
      const tab = panels.tabs().find((t) => t.id === 'assistant')!;
      expect(tab.side === 'left' ? panels.activeLeft() : panels.activeRight()).toBe('assistant');
      expect(toasts()).toEqual([]);
    },
  );

  it('cancelled, nothing opens and nothing is sent', async () => {
    const assistant = new FakeAssistant();
    const { bed, workflow, importer, pick, toasts } = await start({ assistant });
    bed.confirmAnswers.push(false);
    pick('/home/u/lead-intake.json', fixture('n8n-lead-intake.json'));
    await importer.importFile();
    expect(bed.confirms).toHaveLength(1);
    expect(workflow.documents()).toHaveLength(1);
    expect(assistant.tasks).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('sends nothing while the assistant is busy, and says so', async () => {
    const assistant = new FakeAssistant(true);
    const { importer, pick, toasts } = await start({ assistant });
    pick('/home/u/triage.json', fixture('flowise-support-triage.json'));
    await importer.importFile();
    expect(assistant.tasks).toEqual([]);
    expect(toasts()[0]?.[2]).toBe(
      'The file "/home/u/triage.json" is a Flowise workflow export, not a Zelkor workflow. The assistant is busy; import the file again when its answer is done.',
    );
  });
});

describe('File ▸ Import of a workflow file', () => {
  const plan = JSON.stringify({
    version: 1,
    id: 'wf-1',
    name: 'Plan',
    graph: { nodes: [], connections: [] },
    savedAt: '2026-01-01T00:00:00Z',
  });

  it('opens it as a new unsaved document', async () => {
    const { workflow, importer, pick, toasts } = await start();
    pick('/home/u/plan.zelkor.json', plan);
    await importer.importFile();
    expect(workflow.activeDoc()).toMatchObject({ name: 'Plan', dirty: true, workflowId: null });
    expect(toasts()).toEqual([['success', 'Workflow imported', 'Plan']]);
  });

  it.each([
    [
      'JSON that is no workflow and no export',
      '{"hello":"world"}',
      'The file "/home/u/x.json" is not a Zelkor workflow: its version is null, not 1.',
    ],
    ['text that is not JSON', 'hello', 'The file "/home/u/x.json" is not valid JSON, so it cannot be opened as a workflow.'],
    [
      'a workflow whose graph is malformed',
      JSON.stringify({ version: 1, name: 'x', graph: { nodes: [{ id: 'n1' }], connections: [] } }),
      'The file "/home/u/x.json" cannot be opened as a workflow: Node "n1" of the workflow has no name.',
    ],
  ])('refuses %s and opens nothing', async (_label, text, message) => {
    const { workflow, importer, pick, toasts } = await start();
    pick('/home/u/x.json', text);
    await importer.importFile();
    expect(toasts()).toEqual([['error', 'Import failed', message]]);
    expect(workflow.documents()).toHaveLength(1);
  });

  it('does nothing when the dialog is cancelled, and needs the desktop app', async () => {
    const desktop = await start();
    desktop.bed.host.handle('plugin:dialog|open', null);
    await desktop.importer.importFile();
    expect(desktop.toasts()).toEqual([]);
    teardownWorkflowTestBed();
    const browser = await start({ desktop: false });
    await browser.importer.importFile();
    expect(browser.toasts()).toEqual([['error', 'Import failed', 'Opening workflow files is only available in the desktop app.']]);
  });
});

describe('import from the clipboard', () => {
  it('converts a Dify export copied as YAML', async () => {
    const assistant = new FakeAssistant();
    const { importer } = await start({ assistant });
    importer.readClipboard = async () => fixture('dify-support-triage.yml');
    await importer.importFromClipboardOrPrompt();
    expect(assistant.tasks.map((t) => t.label)).toEqual(['Import from Dify: "Support triage" (4 nodes)']);
  });
});
