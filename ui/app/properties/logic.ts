// The inspector's pure parts: time-out, deploy findings, summary refresh, expression check, variables and delivery rules.
export * from './properties.logic';
export * from './workflow-variables.logic';
export * from './delivery.logic';
export * from './property-sections.logic';
export * from './properties-wiring.logic';
