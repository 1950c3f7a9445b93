import { InjectionToken } from '@angular/core';

/** The console tabs and line levels the deploy, account and command-line steps write. */
export type CloudConsoleChannel = 'run' | 'problems';
export type CloudConsoleLevel = 'info' | 'success' | 'warning' | 'error';

/** The docked console as the cloud's steps write to it. */
export interface CloudConsole {
  append(channel: CloudConsoleChannel, level: CloudConsoleLevel, text: string): void;
  /** Shows the console on that tab. */
  open(channel?: CloudConsoleChannel): void;
}

/** Bound by the root to the console; unbound, the cloud's lines are shown nowhere. */
export const CLOUD_CONSOLE = new InjectionToken<CloudConsole>('CLOUD_CONSOLE', {
  providedIn: 'root',
  factory: () => ({ append: () => undefined, open: () => undefined }),
});
