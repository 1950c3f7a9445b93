import { requireIpc, type HostEvent, type Unlisten } from './ipc';

/** Subscribes to every host event of that name; resolves to the unsubscribe function. */
export function listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
  return requireIpc().listen(event, handler as (event: HostEvent) => void);
}
