import { Injectable, inject } from '@angular/core';
import { ConfirmDialogService, PanelLayoutService, ToastService } from '../frame';
import { hostErrorText } from '../shell';
import {
  FOREIGN_SOURCE_NAMES,
  detectWorkflowExport,
  foreignFileText,
  foreignTaskLabel,
  foreignTaskRequest,
  type ForeignWorkflowSummary,
} from './foreign-import.logic';
import { WorkflowFileService } from './workflow-file.service';
import type { WorkflowGraph } from './workflow.model';
import { WorkflowService } from './workflow.service';

/** A conversion task as the assistant takes it. */
export interface ConversionTask {
  label: string;
  request: string;
  systemPrompt: string;
  mode: 'plan';
  origin: 'converter';
}

/** What the importer needs of the assistant; the assistant attaches itself with `attachAssistant`. */
export interface ConversionAssistant {
  busy(): boolean;
  converterPrompt(graph: WorkflowGraph): string;
  sendTask(task: ConversionTask): void;
  /** Starts a fresh conversation, so a file's conversion is a thread of its own. */
  newThread?(): void;
}

/** The question before a recognised export file is converted. */
export function conversionQuestion(path: string, summary: ForeignWorkflowSummary): { title: string; message: string } {
  const source = FOREIGN_SOURCE_NAMES[summary.source];
  const fileName = path.split(/[\\/]/).pop() || path;
  return {
    title: `Convert this ${source} workflow?`,
    message: `"${fileName}" is ${summary.source === 'n8n' ? 'an' : 'a'} ${source} export (${summary.nodes.length} nodes), not a Zelkor workflow. The assistant can rebuild it in a new tab as a plan you review and apply.`,
  };
}

export const CLIPBOARD_HAS_NO_EXPORT =
  'No workflow export found in your clipboard. Copy an n8n or Flowise export (JSON) or a Dify export (YAML) and try again — or paste it straight into the chat.';

/**
 * Recognises n8n, Flowise and Dify exports and hands them to the assistant as a conversion task. Until the
 * assistant is attached, a recognised export is answered with a sentence that conversion needs it.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowImportService {
  private readonly workflow = inject(WorkflowService);
  private readonly files = inject(WorkflowFileService);
  private readonly toast = inject(ToastService);
  private readonly dialog = inject(ConfirmDialogService);
  private readonly panels = inject(PanelLayoutService);
  private assistant: ConversionAssistant | null = null;
  /** Reads the clipboard text; replaceable in tests. */
  readClipboard: () => Promise<string> = async () =>
    typeof navigator !== 'undefined' && navigator.clipboard ? navigator.clipboard.readText() : '';

  attachAssistant(assistant: ConversionAssistant | null): void {
    this.assistant = assistant;
  }

  detect(text: string): ForeignWorkflowSummary | undefined {
    return detectWorkflowExport(text);
  }

  /** Sends the conversion task; false when the assistant is busy or missing. */
  convert(summary: ForeignWorkflowSummary): boolean {
    const assistant = this.assistant;
    if (!assistant) {
      this.toast.warning('Conversion needs the assistant', 'The assistant is not available in this build.');
      return false;
    }
    if (assistant.busy()) return false;
    assistant.sendTask({
      label: foreignTaskLabel(summary),
      request: foreignTaskRequest(summary),
      systemPrompt: assistant.converterPrompt(this.workflow.graph()),
      mode: 'plan',
      origin: 'converter',
    });
    return true;
  }

  /**
   * File ▸ Import: asks for a file and opens its workflow as a new unsaved document. An n8n, Flowise or Dify
   * export is recognised first and named for what it is, then handed to the assistant, so it is never refused
   * as a broken workflow file. Every outcome is a toast.
   */
  async importFile(): Promise<void> {
    try {
      const file = await this.files.pickFile();
      if (!file) return;
      const summary = this.detect(file.text);
      if (summary) {
        await this.importExport(file.path, summary);
        return;
      }
      const { spec } = this.files.parseFile(file);
      this.workflow.importSpec(spec);
      this.toast.success('Workflow imported', spec.name ?? 'Imported Workflow');
    } catch (error) {
      this.toast.error('Import failed', hostErrorText(error));
    }
  }

  /** Offers the conversion; accepted, it runs in a new tab named after the export, with the Assistant tab shown. */
  private async importExport(path: string, summary: ForeignWorkflowSummary): Promise<void> {
    const label = foreignTaskLabel(summary);
    const what = foreignFileText(path, summary);
    const assistant = this.assistant;
    if (!assistant) {
      this.toast.warning(label, `${what} Converting it needs the assistant, which is not available in this build.`);
      return;
    }
    if (assistant.busy()) {
      this.toast.warning(label, `${what} The assistant is busy; import the file again when its answer is done.`);
      return;
    }
    const question = conversionQuestion(path, summary);
    const accepted = await this.dialog.confirm({ ...question, confirmLabel: 'Convert with the assistant', cancelLabel: 'Cancel' });
    if (!accepted || assistant.busy()) return;
    this.workflow.newWorkflow();
    this.workflow.renameActive(summary.name?.trim() || 'Imported Workflow');
    assistant.newThread?.();
    this.convert(summary);
    this.panels.reveal('assistant');
  }

  async importFromClipboardOrPrompt(): Promise<void> {
    if (this.assistant?.busy()) return;
    let text = '';
    try {
      text = await this.readClipboard();
    } catch {
      text = '';
    }
    const summary = this.detect(text);
    if (summary) this.convert(summary);
    else this.toast.warning(CLIPBOARD_HAS_NO_EXPORT);
  }
}
