export * from './web-fetch.logic';
export * from './web-fetch.service';
