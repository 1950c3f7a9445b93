import { requireIpc } from './ipc';

/** Restarts the desktop app (after an installed update). */
export async function restart(): Promise<void> {
  await requireIpc().invoke('plugin:process|restart', {});
}
