// The feature's pure modules, for other pure modules that must not load Angular.
export * from './library-files.logic';
export * from './prompt-library.logic';
export * from './skill-library.logic';
export * from './agent-config.logic';
export * from './properties.logic';
export * from './workflow-variables.logic';
export * from './delivery.logic';
export * from './property-sections.logic';
export * from './properties-wiring.logic';
export * from './trigger-sections.logic';
export * from './port-list.logic';
export * from './flow-sections.logic';
export * from './step-sections.logic';
export * from './tool-sections.logic';
export * from './portal-section.logic';
