export * from './logic';
export { WorkflowValidationService, type ValidationTarget } from './workflow-validation.service';
export { ExpressionCheckService } from './expression-check.service';
export { PropertiesForm } from './properties-form.component';
export { PropertiesPanel } from './properties-panel.component';
export { PropertiesDialog } from './properties-dialog.component';
export { WorkflowVariables } from './workflow-variables.component';
export { DeliveryConfig } from './delivery-config.component';
export { providePropertiesPanes } from './properties.panes';
