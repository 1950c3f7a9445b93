export * from './logic';
export * from './pricing.service';
export * from './desktop-model-stream';
export * from './model-transport.service';
export * from './usage-analytics.service';
export * from './usage.panes';
export { UsageExportService, USAGE_DOWNLOAD } from './usage/usage-export.service';
