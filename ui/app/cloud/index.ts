export { ACCESS_LEVELS, CapabilityService, type AccessLevel } from './capability.service';
export * from './cloud-account.service';
export * from './cloud-deploy.service';
export * from './owner-switch.service';
export * from './portal.service';
export * from './workflow-backup.service';
export * from './deploy-workspace.service';
export { provideCloudActions } from './cloud.actions';
