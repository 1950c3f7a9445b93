// The feature's pure modules, for other pure modules (engine, canvas maths) that must not load Angular.
export * from './workflow.model';
export * from './ids';
export * from './connection-rules';
export * from './node-catalog';
export * from './mcp-presets';
export * from './variables';
export * from './schedules';
export * from './secret-formats';
export * from './spec-shape';
export * from './workflow-service.logic';
export * from './storage.logic';
