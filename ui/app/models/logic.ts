// The feature's pure modules, for other pure modules (the engine) that must not load Angular.
export * from './model.types';
export * from './model-providers';
export * from './model-errors';
export * from './stream-parsers';
export * from './provider-adapters';
export * from './browser-model-stream';
export * from './pricing.logic';
export * from './cloud-model-stream';
export * from './model-stream-router';
export * from './usage-analytics.logic';
