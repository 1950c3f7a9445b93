export * from './stream-fixtures';
