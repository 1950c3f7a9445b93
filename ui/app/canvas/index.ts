export * from './canvas-state.service';
export * from './clipboard.service';
export * from './history.service';
export * from './selection.service';
