import { invokeFramework } from './framework-commands';

/** Restarts the desktop app (after an installed update). */
export async function restart(): Promise<void> {
  await invokeFramework('plugin:process|restart', {});
}
