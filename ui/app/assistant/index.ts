export * from './proposals.service';
export * from './assistant-context.service';
