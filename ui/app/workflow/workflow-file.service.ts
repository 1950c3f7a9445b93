import { Injectable, inject } from '@angular/core';
import { DesktopBridgeService, parseWorkflowFile, type PickedWorkflowFile } from '../shell';
import { checkWorkflowSpecShape } from './spec-shape';
import { workflowFileSpec } from './workflow-file';
import type { WorkflowSpec } from './workflow.model';

/** A workflow file opened from disk and found to be a workflow. */
export interface OpenedWorkflow {
  path: string;
  spec: WorkflowSpec;
}

/**
 * Export and open of workflow files through the desktop host's native dialogs. Outside the desktop app both
 * refuse with the bridge's "... is only available in the desktop app." sentence.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowFileService {
  private readonly desktopBridge = inject(DesktopBridgeService);

  /** Asks where to save and writes the file; the chosen path, or null when the dialog was cancelled. */
  exportSpec(spec: WorkflowSpec): Promise<string | null> {
    return this.desktopBridge.saveWorkflowFileDialog(workflowFileSpec(spec));
  }

  /** Asks for a file and reads its text; null when cancelled. */
  pickFile(): Promise<PickedWorkflowFile | null> {
    return this.desktopBridge.pickWorkflowFile();
  }

  /** A read file as a workflow; one that is not a workflow is refused with a sentence naming it and the first problem. */
  parseFile(file: PickedWorkflowFile): OpenedWorkflow {
    const checked = checkWorkflowSpecShape(parseWorkflowFile(file.path, file.text));
    if (!checked.ok) throw new Error(`The file "${file.path}" cannot be opened as a workflow: ${checked.message}`);
    return { path: file.path, spec: checked.spec };
  }

  /** Asks for a file and reads it as a workflow; null when cancelled. A file that is not one opens nothing. */
  async openFile(): Promise<OpenedWorkflow | null> {
    const file = await this.pickFile();
    return file && this.parseFile(file);
  }
}
