export * from './logic';
export * from './web-fetch.service';
export * from './connection-store.service';
export * from './data-fetch.service';
export * from './sql-host.service';
export * from './connection.service';
export * from './connector.service';
