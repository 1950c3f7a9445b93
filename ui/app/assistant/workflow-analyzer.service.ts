import { Injectable, InjectionToken, inject } from '@angular/core';
import { RunHistoryService } from '../runs';
import { WorkflowService } from '../workflow';
import { analyzerPrompt } from './prompts.logic';
import { runLine } from './turn.logic';

/** A turn the chat runs on someone else's behalf. */
export interface AssistantTask {
  label: string;
  request: string;
  /** Replaces the built-in system prompt. */
  system?: string;
  mode: 'ask' | 'plan' | 'agent';
  /** Who asked, carried by a plan the turn proposes (default "chat"). */
  origin?: string;
}

/** The chat's task inbox; the chat provides it, so features below the chat can hand it a turn. */
export interface AssistantTasks {
  busy(): boolean;
  sendTask(task: AssistantTask): void;
}

export const ASSISTANT_TASKS = new InjectionToken<AssistantTasks>('ASSISTANT_TASKS');

/** Runs in the analyzer's context. */
export const ANALYZER_RUN_LIMIT = 15;

/** Asks the assistant for an improvement report on the active workflow and its recent local runs. */
@Injectable({ providedIn: 'root' })
export class WorkflowAnalyzer {
  private readonly workflow = inject(WorkflowService);
  private readonly history = inject(RunHistoryService);
  private readonly tasks = inject(ASSISTANT_TASKS, { optional: true });

  /** The run lines of the active workflow (null for a draft), in history order. */
  runContext(): string {
    const workflowId = this.workflow.activeDoc()?.workflowId ?? null;
    return this.history
      .localRuns()
      .filter((r) => r.summary.workflowId === workflowId)
      .slice(0, ANALYZER_RUN_LIMIT)
      .map((r) => runLine(r.summary))
      .join('\n');
  }

  analyze(): void {
    if (!this.tasks || this.tasks.busy()) return;
    this.tasks.sendTask({
      label: `Analyze "${this.workflow.activeName()}"`,
      request: 'Analyze this workflow and its recent runs. Produce the improvement report.',
      system: analyzerPrompt(this.workflow.graph(), this.runContext()),
      mode: 'ask',
    });
  }
}
