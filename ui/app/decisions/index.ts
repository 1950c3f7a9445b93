export * from './logic';
export { DecisionTransport } from './decision-transport.service';
export { DecisionConfig } from './decision-config.component';
export { PaletteAssist } from './palette-assist/palette-assist.component';
export { RunTriage } from './run-triage/run-triage.component';
