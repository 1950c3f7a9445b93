// The shell's pure modules, for pure modules of other rows that must not load Angular.
export * from './html-text.logic';
export * from './token-url.logic';
export * from './usage-counters.logic';
export * from './workflow-file.logic';
export * from './host/wire-types';
