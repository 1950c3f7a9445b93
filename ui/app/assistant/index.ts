export * from './proposals.service';
export * from './assistant-context.service';
export { provideAssistantActions } from './assistant.actions';
