export * from './logic';
export * from './pricing.service';
