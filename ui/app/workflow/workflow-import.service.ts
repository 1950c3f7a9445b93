import { Injectable, inject } from '@angular/core';
import { ToastService } from '../frame';
import {
  detectWorkflowExport,
  foreignTaskLabel,
  foreignTaskRequest,
  type ForeignWorkflowSummary,
} from './foreign-import.logic';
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
