export * from './proposals.service';
export * from './assistant-context.service';
export { provideAssistantActions } from './assistant.actions';
export { provideAssistantDialogs } from './assistant.dialogs';
export { provideAssistantPanes } from './assistant.panes';
export * from './studio-actions.logic';
export * from './graph-actions.logic';
export * from './prompts.logic';
export * from './turn.logic';
export { GraphActionsService, READ_ONLY_PREVIEW, type GraphResult } from './graph-actions.service';
export { GraphActionSet } from './graph-action-set';
export { StudioActionRegistry, type AccessClass, type ExecuteOptions, type TurnEffect } from './studio-action-registry.service';
export { AiEditSession, type AiEdit } from './ai-edit-session.service';
export { AiReviewBar } from './ai-review-bar.component';
export {
  WorkflowAnalyzer,
  ASSISTANT_TASKS,
  ANALYZER_RUN_LIMIT,
  type AssistantTask,
  type AssistantTasks,
} from './workflow-analyzer.service';
export {
  AssistantService,
  AUTO_ARRANGED,
  BUILD_RUNNING,
  MAX_ROUNDS,
  PLAN_STEP_PAUSE_MS,
  TOOL_CALL_PAUSE_MS,
  type AssistantMode,
  type AssistantStatus,
  type ChatStep,
  type ModelChoice,
  type TurnRequest,
  type TurnUsage,
} from './assistant.service';
export * from './chat.logic';
export { AssistantChatService } from './assistant-chat.service';
export * from './field-generator.logic';
export { FieldGenerator } from './field-generator.service';
export { AssistantDialogService } from './assistant-dialog.service';
export { ProposalReviewDialogService } from './proposal-review-dialog.service';
export { AssistantPanel } from './assistant-panel.component';
export { AssistantDialog } from './assistant-dialog.component';
export { AssistantChat } from './assistant-chat.component';
export { CommandPalette } from './command-palette.component';
export { provideStudioActionSets } from './action-sets/studio-action-sets';
