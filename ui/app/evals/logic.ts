/** The pure part of evaluations: the data model, matchers and judges, and the statistics. */
export * from './evals.logic';
export * from './eval-matchers.logic';
export * from './eval-stats.logic';
export * from './eval-trend.logic';
export * from './eval-cloud.logic';
