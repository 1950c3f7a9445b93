// The Connections tab in the browser preview, tried as a new user would: a connection made, a connector file
// refused and another installed, its steps in the palette, and the connection they were bound to deleted.
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, toasts, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

/** A small connector file; `description` is where the refused variant hides a credential. */
function connectorFile(description: string): string {
  return JSON.stringify({
    format: 1,
    id: 'cx-orders',
    name: 'Orders',
    version: '1.0.0',
    description,
    connection: {
      type: 'http',
      configFields: [{ name: 'baseUrl', label: 'API base URL', required: true, placeholder: 'https://api.example.test' }],
      secretFields: [{ name: 'apiToken', label: 'API token' }],
      auth: { mode: 'bearer', secretKey: 'apiToken' },
    },
    steps: [{ id: 'get-order', label: 'Get order', kind: 'http-request', data: { method: 'GET', url: '/orders/{{id}}' } }],
  });
}

async function pickConnectorFile(session: PageSession, name: string, text: string): Promise<void> {
  await session.page
    .locator('app-connections-panel input[data-connector-file]')
    .setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

const summaries = async (session: PageSession) => (await toasts(session)).map((t) => t[0]);

describe('the Connections tab', () => {
  it('creates a connection, refuses a file carrying a token, installs a good one and flags its deleted connection', async () => {
    const session = await openPage('/');
    const { page } = session;
    await page.locator('app-toolbar').waitFor({ timeout: 15_000 });
    await page.getByRole('menuitem', { name: 'Window' }).click();
    await page.getByRole('menuitem', { name: 'Connections' }).click();
    const panel = page.locator('app-connections-panel');
    await expect.poll(() => panel.innerText(), { timeout: 10_000 }).toContain('No connections yet.');

    // A blank name is refused in the editor; a named one is created and its secrets section explains why it is off.
    await panel.getByRole('button', { name: 'New connection' }).first().click();
    const editor = page.locator('[data-connection-editor]');
    await editor.getByRole('button', { name: 'Create connection' }).click();
    await expect.poll(() => editor.innerText()).toContain('Name must be between 1 and 100 characters.');
    await editor.locator('#cx-name').fill('Orders API');
    await editor.getByRole('button', { name: 'Create connection' }).click();
    await expect.poll(() => summaries(session)).toContain('Connection created');
    await expect.poll(() => editor.innerText()).toContain('This host has neither, so secret entry is disabled here.');
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => panel.innerText()).toContain('Orders API');

    // A file whose description holds a token-shaped value is refused with the finding.
    await pickConnectorFile(session, 'leaky.connector.json', connectorFile(`Use ghp_${'a1B2'.repeat(6)} to sign in`));
    await expect.poll(() => summaries(session)).toContain('That connector cannot be installed');
    const refusal = (await toasts(session)).find((t) => t[0] === 'That connector cannot be installed');
    expect(refusal?.[1]).toMatch(/^description: This value looks like a GitHub token\. /);

    // A good file opens the install dialog; with its base URL filled in it installs with a new connection.
    await pickConnectorFile(session, 'orders.connector.json', connectorFile('Reads orders.'));
    const install = page.locator('[data-connector-install]');
    await expect.poll(() => install.innerText()).toContain('1 step in the palette');
    await install.locator('input[data-config-field="baseUrl"]').fill('https://api.example.test/v1');
    await install.getByRole('button', { name: 'Install connector' }).click();
    await expect.poll(() => summaries(session)).toContain('Connector installed');
    await page.screenshot({ path: resolve(ARTIFACTS, 'connections-panel-installed.png') });

    // The palette's Data group lists the step and says which secret is still to be added.
    await page.locator('[role="tab"][data-tab-id="agents"]').click();
    const step = page.locator('app-agents-palette [data-entry-id="connector-step:cx-orders:get-order"]');
    await expect.poll(() => step.count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => step.getAttribute('title')).toContain('Needs apiToken in Connections');

    // Deleting the connection the connector was bound to leaves the connector flagged.
    await page.locator('[role="tab"][data-tab-id="connections"]').click();
    // Card actions show on hover.
    const card = panel.locator('app-panel-card[data-connection-id]', { hasText: 'Orders' }).filter({ hasNotText: 'Orders API' });
    await card.hover();
    await card.getByRole('button', { name: 'Delete Orders', exact: true }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await expect.poll(() => summaries(session)).toContain('Connection deleted');
    await expect.poll(() => panel.locator('[data-connector-id="cx-orders"]').innerText()).toContain('Connection removed');
    await session.close();
  });
});
