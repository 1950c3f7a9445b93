// The tools' pure modules, for the engine, which must not load Angular.
export * from './tool-definitions.logic';
export * from './mcp-http-client';
export * from './oauth-flow-client';
