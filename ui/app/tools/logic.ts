// The tools' pure modules, for the engine, which must not load Angular.
export * from './tool-definitions.logic';
export * from './mcp-http-client';
export * from './oauth-flow-client';
export * from './tool-host.logic';
export * from './web-search.logic';
export * from './mcp-oauth.logic';
