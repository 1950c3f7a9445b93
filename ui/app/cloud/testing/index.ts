export * from './cloud-stand-in';
export * from './fake-sign-in-client';
export * from './cloud-api-stand-in';
export * from './fake-backup-storage';
