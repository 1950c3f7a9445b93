// The window framework's own commands ("plugin:<group>|<command>") that the page uses. They are not among
// the host's 32 and are granted by the window's access rules, so they have a map and a call of their own.
import type { DialogFilter } from './dialogs';
import type { UpdateHandle } from './updater';
import { requireIpc } from './ipc';

export interface FrameworkCommands {
  /** The chosen path (paths with `multiple`), or null when cancelled. */
  'plugin:dialog|open': {
    args: { title?: string; multiple: boolean; directory: boolean; filters: DialogFilter[]; defaultPath?: string };
    result: string | string[] | null;
  };
  'plugin:dialog|save': {
    args: { title?: string; defaultPath?: string; filters: DialogFilter[] };
    result: string | null;
  };
  /** Answers once the box is closed. */
  'plugin:dialog|message': {
    args: { title?: string; message: string; kind: 'info' | 'warning' | 'error' };
    result: unknown;
  };
  'plugin:opener|open_url': { args: { url: string }; result: null };
  'plugin:process|restart': { args: Record<string, never>; result: null };
  /** A newer release, or null when the running version is the newest. */
  'plugin:updater|check': { args: Record<string, never>; result: UpdateHandle | null };
  /** Resolves once the archive is downloaded and its signature verified. */
  'plugin:updater|download': { args: { rid: number }; result: null };
  'plugin:updater|install': { args: { rid: number }; result: null };
}

export type FrameworkCommandName = keyof FrameworkCommands;

/** Sends one framework command to the host; rejects with its error value. */
export function invokeFramework<K extends FrameworkCommandName>(
  cmd: K,
  args: FrameworkCommands[K]['args'],
): Promise<FrameworkCommands[K]['result']> {
  return requireIpc().invoke(cmd, args) as Promise<FrameworkCommands[K]['result']>;
}
