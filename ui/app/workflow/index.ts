/**
 * Public API of the workflow feature: the document model and graph rules, identifiers, the node catalog and
 * tool-server presets, variables, schedules, the built-in templates and the shape check for incoming specs.
 */
export * from './logic';
export * from './template-builder';
export * from './templates';
export * from './workflow.service';
export * from './canvas-document-store';
export * from './attached-skills';
export * from './cloud-state';
export * from './library-export.service';
export * from './workflow-version.service';
export * from './storage.service';
export * from './spec-diff';
export * from './workflow-file';
export * from './workflow-file.service';
export * from './library-export.logic';
export * from './foreign-import.logic';
export * from './foreign-redaction.logic';
export * from './workflow-import.service';
export { WorkflowsPanel } from './workflows-panel/workflows-panel.component';
export { provideWorkflowActions } from './workflow.actions';
export { provideWorkflowPanes } from './workflow.panes';
export { provideWorkflowDialogs } from './workflow.dialogs';
export { provideLibraryExportSettings } from './library-export.settings';
