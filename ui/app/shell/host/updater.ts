// The desktop updater's commands: find a newer release, download it with progress, install it.
import { listen } from './events';
import { invokeFramework } from './framework-commands';
import type { HostEvent, Unlisten } from './ipc';

/** The host's handle of a release newer than the running one, as the release manifest describes it. */
export interface UpdateHandle {
  rid: number;
  version: string;
  date: string;
  body: string;
}

/** What a download reports, in this order: one Started, any number of Progress, one Finished. */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

/** The host event that carries every download's progress, each payload naming its handle. */
export const UPDATE_DOWNLOAD_EVENT = 'updater-download';

export type UpdateDownloadPayload = UpdateDownloadEvent & { rid: number };

/**
 * Downloads through `invokeDownload` while handing this handle's events to `onEvent`: subscribed before the
 * call, unsubscribed once it settles either way.
 */
export async function downloadWith(
  subscribe: (handler: (event: HostEvent<UpdateDownloadPayload>) => void) => Promise<Unlisten>,
  invokeDownload: () => Promise<unknown>,
  rid: number,
  onEvent: (event: UpdateDownloadEvent) => void,
): Promise<void> {
  const unlisten = await subscribe(({ payload }) => {
    if (payload && payload.rid === rid) onEvent(payload);
  });
  try {
    await invokeDownload();
  } finally {
    unlisten();
  }
}

export function check(): Promise<UpdateHandle | null> {
  return invokeFramework('plugin:updater|check', {});
}

export function download(rid: number, onEvent: (event: UpdateDownloadEvent) => void): Promise<void> {
  return downloadWith(
    (handler) => listen<UpdateDownloadPayload>(UPDATE_DOWNLOAD_EVENT, handler),
    () => invokeFramework('plugin:updater|download', { rid }),
    rid,
    onEvent,
  );
}

export async function install(rid: number): Promise<void> {
  await invokeFramework('plugin:updater|install', { rid });
}
