export * from './logic';
export { DecisionTransport } from './decision-transport.service';
export { DecisionConfig } from './decision-config.component';
