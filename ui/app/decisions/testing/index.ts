export * from './decision-stand-in';
