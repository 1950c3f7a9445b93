// The editor as the browser suites drive it: a page whose export reaches the test, and adding nodes by the menu.
import { expect } from 'vitest';
import { openPage, type PageSession } from './harness';

/**
 * A host object answering the export path: the save dialog picks a file and the written text is kept on the
 * page, so a test reads back exactly the graph the editor holds.
 */
export const EXPORT_HOST = `window.__written = [];
window.__ZELKOR_IPC__ = {
  invoke: (cmd, args) => {
    if (cmd === 'write_workflow_file') { window.__written.push(args.content); return Promise.resolve(null); }
    const answers = { os_version: 'Debian GNU/Linux 12', has_provider_key: false, has_secret: false, 'plugin:dialog|save': '/home/u/out.zelkor.json' };
    return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject('Command ' + cmd + ' not found');
  },
  listen: () => Promise.resolve(() => {}),
};`;

export interface Port {
  id: string;
  name: string;
  role: string;
}
export interface GraphNode {
  id: string;
  kind: string;
  name: string;
  position: { x: number; y: number };
  ports: Port[];
}
export interface Graph {
  nodes: GraphNode[];
  connections: { id: string; outputId: string; inputId: string; kind: string }[];
}

/** The page with the export host, once the canvas has drawn its first frame. */
export async function openEditor(): Promise<PageSession> {
  const session = await openPage('/');
  await session.context.addInitScript(EXPORT_HOST);
  await session.page.reload();
  await session.page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
  // The first frame and the viewport restore happen right after the canvas appears.
  await session.page.waitForTimeout(300);
  return session;
}

/** File, Export: the graph the active document holds now. */
export async function exported(session: PageSession): Promise<Graph> {
  const before = await session.page.evaluate(() => (window as unknown as { __written: string[] }).__written.length);
  await session.page.getByRole('menuitem', { name: 'File' }).click();
  await session.page.getByRole('menuitem', { name: 'Export' }).click();
  await expect.poll(() => session.page.evaluate(() => (window as unknown as { __written: string[] }).__written.length)).toBe(before + 1);
  const text = await session.page.evaluate(() => (window as unknown as { __written: string[] }).__written.at(-1)!);
  await session.page.keyboard.press('Escape');
  return (JSON.parse(text) as { graph: Graph }).graph;
}

/** Right-click at a point and add a catalog entry through Add ▸ category ▸ entry. */
export async function addFromMenu(session: PageSession, x: number, y: number, category: string, label: string): Promise<void> {
  const page = session.page;
  await page.mouse.click(x, y, { button: 'right' });
  const menu = page.locator('.zelkor-canvas-menu--root');
  await menu.getByRole('menuitem', { name: 'Add', exact: true }).hover();
  await menu.getByRole('menuitem', { name: category, exact: true }).hover();
  await menu.getByRole('menuitem', { name: label, exact: true }).click();
  await expect.poll(() => menu.count()).toBe(0);
}
