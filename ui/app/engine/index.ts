export * from './canonical-json';
export * from './expression';
export * from './templates';
