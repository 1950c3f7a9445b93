import { requireIpc } from './ipc';

/** Sends one named command to the host; rejects with the command's own error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireIpc().invoke(cmd, args) as Promise<T>;
}
