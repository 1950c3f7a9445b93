export * from './cloud-stand-in';
export * from './fake-sign-in-client';
