// The decision service's pure parts, for other rows' pure modules (steps, the portability check).
export * from './decision.logic';
export * from './question-sets.logic';
export * from './decision-client.logic';
export * from './decision-transport.logic';
export * from './decision-steps.logic';
export * from './agent-checks.logic';
export * from './decision-config.logic';
export * from './suggestions.logic';
export * from './assist.logic';
