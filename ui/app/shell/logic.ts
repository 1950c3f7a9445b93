// The shell's pure modules, for pure modules of other rows that must not load Angular.
export * from './token-url.logic';
export * from './usage-counters.logic';
export * from './workflow-file.logic';
