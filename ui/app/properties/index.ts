export * from './logic';
export * from './field-generator';
export * from './prompt-library.service';
export * from './skill-library.service';
