import { invokeFramework } from './framework-commands';

/** Opens an address with the system's default handler (the default browser for http and https). */
export async function openUrl(url: string): Promise<void> {
  await invokeFramework('plugin:opener|open_url', { url });
}
