export * from './decision-stand-in';
export * from './held-evaluator';
