// The feature's pure modules, for other pure modules (the engine) that must not load Angular.
export * from './web-fetch.logic';
export * from './connection.logic';
export * from './data-fetch.logic';
export * from './sql-host.logic';
export * from './connection-auth.logic';
export * from './connector.logic';
export * from './builtin-connectors.logic';
export * from './connections-panel.logic';
