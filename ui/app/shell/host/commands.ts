import type { HostCommandArgs, HostCommandName, HostCommandResult } from './host-commands';
import { requireIpc } from './ipc';

/** Sends one named command to the host; rejects with the command's own error value. */
export function invoke<K extends HostCommandName>(cmd: K, args: HostCommandArgs<K>): Promise<HostCommandResult<K>> {
  // The host answers in the shape its command table declares; the map above is that shape.
  return requireIpc().invoke(cmd, args) as Promise<HostCommandResult<K>>;
}
