export * from './logic';
export * from './pricing.service';
export * from './desktop-model-stream';
export * from './model-transport.service';
export * from './usage-analytics.service';
