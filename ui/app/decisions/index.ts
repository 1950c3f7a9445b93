export * from './logic';
export { DecisionTransport } from './decision-transport.service';
