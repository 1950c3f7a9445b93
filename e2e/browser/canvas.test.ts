import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { addFromMenu, exported, openEditor, type Graph, type GraphNode } from './editor';
import { stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

/** Whether a right-click there lands on a node (the menu then offers "Delete Node"); the menu is closed again. */
async function nodeAt(session: PageSession, x: number, y: number): Promise<boolean> {
  await session.page.mouse.click(x, y, { button: 'right' });
  const menu = session.page.locator('.zelkor-canvas-menu--root');
  await menu.waitFor();
  const onNode = (await menu.getByRole('menuitem', { name: 'Delete Node' }).count()) > 0;
  await session.page.keyboard.press('Escape');
  await expect.poll(() => menu.count()).toBe(0);
  return onNode;
}

async function drag(session: PageSession, from: [number, number], to: [number, number]): Promise<void> {
  await session.page.mouse.move(from[0], from[1]);
  await session.page.mouse.down();
  await session.page.mouse.move(to[0], to[1], { steps: 8 });
  await session.page.mouse.up();
}

const endpoint = (n: GraphNode, name: string, side: 'in' | 'out') => n.ports.find((p) => p.name === name)!.id + '-' + side;
const byName = (g: Graph, name: string) => g.nodes.find((n) => n.name === name)!;
/** Undo steps merge edits closer than 400 ms; waiting keeps gestures apart. */
const settle = (session: PageSession) => session.page.waitForTimeout(450);

// At the start the view is unscaled and unshifted and the canvas fills the window, so a world point is the same
// client point. Nodes are 220 wide; port rows sit 50 + 24 i below the node's top; in ports on the left edge.
const A = { x: 384, y: 144 }; // agent: Task (in) row 0, Result (out) row 1, Tools (out) row 2
const W = { x: 672, y: 144 }; // writer
const H = { x: 384, y: 408 }; // HTTP tool: Tool (in) row 0
const resultOf = (p: { x: number; y: number }): [number, number] => [p.x + 220, p.y + 74];
const taskOf = (p: { x: number; y: number }): [number, number] => [p.x, p.y + 50];

afterAll(stopAll);

describe('graph canvas in the browser', () => {
  it('adds nodes from the context menu, wires an output to an input and refuses a result onto a tools port', async () => {
    const session = await openEditor();
    await addFromMenu(session, A.x, A.y, 'Agents', 'Agent');
    await addFromMenu(session, W.x, W.y, 'Agents', 'Writer');
    await addFromMenu(session, H.x, H.y, 'Tools', 'HTTP Request');
    let graph = await exported(session);
    expect(graph.nodes.map((n) => [n.kind, n.position])).toEqual([
      ['agent', A],
      ['agent', W],
      ['http-tool', H],
    ]);

    // Released over empty space: no wire, no message.
    await drag(session, resultOf(A), [560, 600]);
    expect((await exported(session)).connections).toEqual([]);

    await drag(session, resultOf(A), taskOf(W));
    graph = await exported(session);
    const agent = byName(graph, 'New Agent');
    const writer = byName(graph, 'Writer');
    const http = byName(graph, 'HTTP Request');
    expect(graph.connections.map((c) => [c.outputId, c.inputId, c.kind])).toEqual([
      [endpoint(agent, 'Result', 'out'), endpoint(writer, 'Task', 'in'), 'handoff'],
    ]);

    await drag(session, resultOf(A), taskOf(H));
    const toast = session.page.locator('app-toast');
    await toast.getByText('Connection rejected').first().waitFor();
    await toast.getByText('Tools ports only connect to other tools ports.').first().waitFor();

    // Dragging the wire's arrow end onto the tools port is refused before anything is removed: the hand-off stays.
    await drag(session, taskOf(W), taskOf(H));
    graph = await exported(session);
    expect(graph.connections.map((c) => [c.outputId, c.inputId])).toEqual([
      [endpoint(agent, 'Result', 'out'), endpoint(writer, 'Task', 'in')],
    ]);

    // The same node: the rule's own text.
    await drag(session, resultOf(A), taskOf(A));
    await toast.getByText('A node cannot connect to itself.').first().waitFor();
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'canvas-wired.png') });
    await session.close();
  });

  it('searching "cron" in the palette shows only Schedule, and dragging it in adds a schedule trigger', async () => {
    const session = await openEditor();
    const palette = session.page.locator('app-agents-palette');
    await palette.getByRole('searchbox', { name: 'Search nodes' }).fill('cron');
    await expect.poll(() => palette.locator('.zelkor-palette__item').allInnerTexts()).toEqual(['Schedule']);
    await palette
      .locator('.zelkor-palette__item', { hasText: 'Schedule' })
      .dragTo(session.page.locator('app-graph-canvas canvas').first(), {
        targetPosition: { x: 600, y: 400 },
      });
    const graph = await exported(session);
    expect(graph.nodes.map((n) => [n.kind, n.position])).toEqual([['schedule-trigger', { x: 600, y: 408 }]]);
    await palette.getByRole('searchbox', { name: 'Search nodes' }).fill('xyz');
    await palette.getByText('No nodes match your search.').waitFor();
    await session.close();
  });

  it('copies two selected nodes, pastes twice with growing offsets and fresh ids, and undoes both pastes', async () => {
    const session = await openEditor();
    await addFromMenu(session, A.x, A.y, 'Agents', 'Agent');
    await addFromMenu(session, W.x, W.y, 'Agents', 'Writer');
    await drag(session, resultOf(A), taskOf(W));
    await settle(session);
    await session.page.mouse.click(A.x + 100, A.y + 15);
    await session.page.keyboard.down('Shift');
    await session.page.mouse.click(W.x + 100, W.y + 15);
    await session.page.keyboard.up('Shift');
    await session.page.keyboard.press('Control+c');
    await session.page.keyboard.press('Control+v');
    await settle(session);
    await session.page.keyboard.press('Control+v');
    await settle(session);

    const graph = await exported(session);
    expect(graph.nodes).toHaveLength(6);
    expect(graph.nodes.map((n) => n.position)).toEqual([
      A,
      W,
      { x: A.x + 24, y: A.y + 24 },
      { x: W.x + 24, y: W.y + 24 },
      { x: A.x + 48, y: A.y + 48 },
      { x: W.x + 48, y: W.y + 48 },
    ]);
    const nodeIds = graph.nodes.map((n) => n.id);
    const portIds = graph.nodes.flatMap((n) => n.ports.map((p) => p.id));
    const connectionIds = graph.connections.map((c) => c.id);
    expect(new Set(nodeIds).size).toBe(6);
    expect(new Set(portIds).size).toBe(portIds.length);
    // The hand-off between the two copied nodes is pasted with each copy.
    expect(new Set(connectionIds).size).toBe(3);

    await session.page.keyboard.press('Control+z');
    await settle(session);
    await session.page.keyboard.press('Control+z');
    const undone = await exported(session);
    expect(undone.nodes.map((n) => n.id)).toEqual(nodeIds.slice(0, 2));
    expect(undone.connections).toHaveLength(1);
    await session.close();
  });

  it('Arrange Nodes lays the chain out in layers on the grid', async () => {
    const session = await openEditor();
    await addFromMenu(session, 600, 480, 'Agents', 'Agent');
    await addFromMenu(session, 408, 168, 'Agents', 'Writer');
    await drag(session, [600 + 220, 480 + 74], [408, 168 + 50]);
    await settle(session);
    await session.page.mouse.click(700, 700, { button: 'right' });
    await session.page.locator('.zelkor-canvas-menu--root').getByRole('menuitem', { name: 'Arrange Nodes' }).click();
    const graph = await exported(session);
    expect(graph.nodes.map((n) => [n.name, n.position])).toEqual([
      ['New Agent', { x: 72, y: 72 }],
      ['Writer', { x: 360, y: 72 }],
    ]);
    await session.close();
  });

  it('Extract to Sub-Workflow replaces the node with a sub-workflow call, and undo brings it back', async () => {
    const session = await openEditor();
    const T = { x: 360, y: 144 };
    const agentAt = { x: 648, y: 144 };
    const writerAt = { x: 360, y: 408 };
    await addFromMenu(session, T.x, T.y, 'Triggers', 'Manual');
    await addFromMenu(session, agentAt.x, agentAt.y, 'Agents', 'Agent');
    await addFromMenu(session, writerAt.x, writerAt.y, 'Agents', 'Writer');
    await drag(session, [T.x + 220, T.y + 50], taskOf(agentAt));
    await drag(session, resultOf(agentAt), taskOf(writerAt));
    await settle(session);
    await session.page.mouse.click(agentAt.x + 100, agentAt.y + 15, { button: 'right' });
    await session.page.locator('.zelkor-canvas-menu--root').getByRole('menuitem', { name: 'Extract to Sub-Workflow' }).click();
    const input = session.page.locator('.zelkor-confirm__input');
    await input.waitFor();
    await input.fill('Drafting');
    await session.page.locator('.zelkor-confirm__card').getByRole('button', { name: 'Extract', exact: true }).click();
    await session.page.getByText('Sub-workflow extracted').waitFor();

    const extracted = await exported(session);
    expect(extracted.nodes.map((n) => n.kind)).toEqual(['manual-trigger', 'agent', 'execute-workflow']);
    expect(extracted.nodes.some((n) => n.name === 'New Agent')).toBe(false);
    expect(extracted.connections).toHaveLength(2);

    await settle(session);
    await session.page.keyboard.press('Control+z');
    const restored = await exported(session);
    expect(restored.nodes.map((n) => n.name)).toEqual(['Manual Trigger', 'New Agent', 'Writer']);
    expect(restored.connections).toHaveLength(2);
    await session.close();
  });

  it('the wheel zooms about the pointer and dragging the background pans', async () => {
    const session = await openEditor();
    await addFromMenu(session, A.x, A.y, 'Agents', 'Agent');
    const centre: [number, number] = [A.x + 110, A.y + 47];
    expect(await nodeAt(session, ...centre)).toBe(true);
    expect(await nodeAt(session, A.x + 260, A.y + 47)).toBe(false);

    // Zooming in about the node's left edge: the world point under the pointer stays, the node grows to the right.
    await session.page.mouse.move(A.x + 2, A.y + 47);
    for (let i = 0; i < 3; i++) await session.page.mouse.wheel(0, -200);
    await session.page.waitForTimeout(200);
    expect(await nodeAt(session, A.x + 260, A.y + 47)).toBe(true);
    expect(await nodeAt(session, A.x - 10, A.y + 47)).toBe(false);

    // Pan left by 300: the node's left part is now where empty canvas was.
    await drag(session, [A.x + 520, A.y + 300], [A.x + 220, A.y + 300]);
    expect(await nodeAt(session, A.x + 260 - 300, A.y + 47)).toBe(true);
    expect(await nodeAt(session, A.x + 260, A.y + 300)).toBe(false);
    await session.close();
  });
  it('a Slack tool-server node without credentials carries the warning badge, whose popover opens its Integrations card', async () => {
    const session = await openEditor();
    const palette = session.page.locator('app-agents-palette');
    await palette.getByRole('searchbox', { name: 'Search nodes' }).fill('slack');
    await palette.locator('.zelkor-palette__item', { hasText: 'Slack' }).click();
    const text = '"Slack" is missing credentials (Bot User OAuth token, Team ID). Set application defaults in Settings -> Integrations.';
    const badge = session.page.getByRole('button', { name: `${text} - click for details` });
    await badge.click();
    const popover = session.page.getByRole('dialog', { name: 'Configuration required' });
    await expect.poll(() => popover.innerText()).toContain(text);
    await session.page.mouse.click(700, 700);
    await expect.poll(() => popover.count()).toBe(0);

    // With the local servers' group collapsed in Settings, the popover's button opens Integrations at the
    // Slack card, expanding the group and highlighting the card.
    await session.page.keyboard.press('Control+,');
    const settings = session.page.getByRole('dialog', { name: 'Settings' });
    await settings.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Integrations' }).click();
    const localGroup = settings.locator('details[data-group="local"]');
    await localGroup.locator('summary').click();
    await expect.poll(() => localGroup.evaluate((el) => (el as HTMLDetailsElement).open)).toBe(false);
    await settings.getByRole('button', { name: 'Close settings' }).click();
    await badge.click();
    await popover.getByRole('button', { name: 'Configure in Settings - Integrations' }).click();
    const card = settings.locator('#integration-slack');
    await expect.poll(() => card.evaluate((el) => el.classList.contains('zelkor-settings__integration--highlight'))).toBe(true);
    expect(await localGroup.evaluate((el) => (el as HTMLDetailsElement).open)).toBe(true);
    expect(await settings.locator('.zelkor-settings__page-title').innerText()).toBe('Integrations');
    await session.close();
  });
});
