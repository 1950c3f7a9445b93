import { Injectable, inject } from '@angular/core';
import { ToastService } from '../frame';
import { hostErrorText } from '../shell';
import {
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
        this.importExport(file.path, summary);
        return;
      }
      const { spec } = this.files.parseFile(file);
      this.workflow.importSpec(spec);
      this.toast.success('Workflow imported', spec.name ?? 'Imported Workflow');
    } catch (error) {
      this.toast.error('Import failed', hostErrorText(error));
    }
  }

  private importExport(path: string, summary: ForeignWorkflowSummary): void {
    const label = foreignTaskLabel(summary);
    const what = foreignFileText(path, summary);
    const assistant = this.assistant;
    if (!assistant) {
      this.toast.warning(label, `${what} Converting it needs the assistant, which is not available in this build.`);
    } else if (assistant.busy()) {
      this.toast.warning(label, `${what} The assistant is busy; import the file again when its answer is done.`);
    } else {
      this.convert(summary);
      this.toast.success(label, `${what} The assistant is converting it.`);
    }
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
