// The cloud's pure parts: deploy targets, the portability check and the cloud client's operation tables.
export * from './target-profiles.logic';
export * from './portability.logic';
export * from './cloud-endpoints.logic';
export * from './cloud-providers.logic';
export * from './deploy-config.logic';
export * from './deploy.logic';
export * from './deployments.logic';
export * from './aws-config.logic';
export * from './aws-sentinel.logic';
export * from './portal.logic';
export * from './backup.logic';
