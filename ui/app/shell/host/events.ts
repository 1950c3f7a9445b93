import { requireIpc, type CloseGuard, type HostEvent, type Unlisten } from './ipc';

/** Subscribes to every host event of that name; resolves to the unsubscribe function. */
export function listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
  return requireIpc().listen(event, handler as (event: HostEvent) => void);
}

/** Asks `guard` before the window closes; a host object without the hook closes without asking. */
export function guardClose(guard: CloseGuard): Promise<Unlisten> {
  const ipc = requireIpc();
  return ipc.guardClose ? ipc.guardClose(guard) : Promise.resolve(() => undefined);
}
