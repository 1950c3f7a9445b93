export * from './web-fetch.logic';
export * from './web-fetch.service';
export * from './connection.logic';
export * from './data-fetch.logic';
export * from './connection-store.service';
export * from './data-fetch.service';
export * from './sql-host.service';
export * from './connection.service';
