export * from './cloud-stand-in';
export * from './fake-sign-in-client';
export * from './cloud-api-stand-in';
export * from './aws';
export * from './fake-worker';
export * from './websocket-frames';
export * from './fake-monitor-socket';
export * from './fake-backup-storage';
