import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { openEditor, type Graph } from './editor';
import { openPage, stopAll, toasts, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

interface ExportedFile {
  graph: Graph & { nodes: (Graph['nodes'][number] & { data?: Record<string, unknown> })[] };
  settings?: { timeoutMinutes?: number; variables?: { name: string; type: string; value: unknown }[] };
}

/** File ▸ Export: the whole file the editor writes. */
async function exportedFile(session: PageSession): Promise<ExportedFile> {
  const page = session.page;
  const before = await page.evaluate(() => (window as unknown as { __written: string[] }).__written.length);
  await page.getByRole('menuitem', { name: 'File' }).click();
  await page.getByRole('menuitem', { name: 'Export' }).click();
  await expect.poll(() => page.evaluate(() => (window as unknown as { __written: string[] }).__written.length)).toBe(before + 1);
  // No Escape here: on the canvas it would clear the selection the test is looking at.
  const text = await page.evaluate(() => (window as unknown as { __written: string[] }).__written.at(-1)!);
  return JSON.parse(text) as ExportedFile;
}

const panel = (session: PageSession): Locator => session.page.locator('app-properties-panel');

async function openPropertiesTab(session: PageSession): Promise<Locator> {
  await session.page.locator('app-sidebar.right-sidebar .zelkor-tab', { hasText: 'Properties' }).click();
  await panel(session).waitFor();
  return panel(session);
}

async function addFromPalette(session: PageSession, search: string, label: string): Promise<void> {
  const palette = session.page.locator('app-agents-palette');
  await palette.getByRole('searchbox', { name: 'Search nodes' }).fill(search);
  await palette.locator('.zelkor-palette__item', { hasText: label }).first().click();
}

describe('the properties panel in a plain browser', () => {
  it('with nothing selected it edits the time-out and the variables of the workflow', async () => {
    const session = await openEditor();
    const props = await openPropertiesTab(session);
    await props.getByText('Select a node to edit its properties.').waitFor();
    await props.getByLabel('Timeout (minutes)').fill('2.6');
    expect((await exportedFile(session)).settings?.timeoutMinutes).toBe(3);

    await props.getByRole('button', { name: 'Add variable' }).click();
    await props.getByRole('button', { name: 'Add variable' }).click();
    await expect.poll(() => props.getByLabel('Variable name').count()).toBe(2);
    expect(await props.locator('#panel-wfvar-1-name').inputValue()).toBe('variable2');
    await props.locator('#panel-wfvar-1-type').click();
    await session.page.getByRole('option', { name: 'Number' }).click();
    await props.locator('#panel-wfvar-1-value').fill('12,5');
    await props.getByRole('alert').filter({ hasText: 'Variable "variable2" does not hold a valid number value.' }).waitFor();
    await props.locator('#panel-wfvar-1-value').fill('12.5');
    await expect.poll(() => props.getByRole('alert').count()).toBe(0);
    const file = await exportedFile(session);
    expect(file.settings?.variables).toEqual([
      { name: 'variable1', type: 'text', value: '' },
      { name: 'variable2', type: 'number', value: 12.5 },
    ]);
    // Emptying the time-out removes it.
    await props.getByLabel('Timeout (minutes)').fill('');
    await props.getByLabel('Timeout (minutes)').blur();
    expect((await exportedFile(session)).settings?.timeoutMinutes).toBeUndefined();
    await session.close();
  });

  it('a router: its name is kept across reselection, Orvalis without a key says so, and the Not sure box adds and removes its port', async () => {
    const session = await openEditor();
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'router', 'Router');
    await expect.poll(() => props.locator('.zelkor-props__head').innerText()).toContain('Router');
    await props.locator('#panel-prop-name').fill('Triage');
    // Click away on empty canvas, then back on the node's header (the palette places it in the middle of the view).
    await session.page.mouse.click(420, 180);
    await props.getByText('Select a node to edit its properties.').waitFor();
    await session.page.mouse.click(640, 398);
    await expect.poll(() => props.locator('#panel-prop-name').inputValue()).toBe('Triage');

    await props.locator('#panel-dc-mode').click();
    await session.page.getByRole('option', { name: 'Orvalis decides' }).click();
    await props.getByText('Orvalis is not configured.').waitFor();
    await props.getByText('This router falls back to keyword matching.').waitFor();

    await props.getByLabel('Send uncertain inputs to a "Not sure" route').check();
    let router = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'router')!;
    const unsure = router.ports.filter((p) => p.name === 'Not sure');
    expect(unsure).toHaveLength(1);
    expect(router.data?.['unsurePortId']).toBe(unsure[0].id);
    await props.getByLabel('Minimum confidence (%)').waitFor();
    await props.getByLabel('Send uncertain inputs to a "Not sure" route').uncheck();
    router = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'router')!;
    expect(router.ports.some((p) => p.name === 'Not sure')).toBe(false);
    expect(router.data && 'unsurePortId' in router.data).toBe(false);
    await session.close();
  });

  it('the full view: subtitle, wiring, raw data and its copy; two nodes selected', async () => {
    const session = await openEditor();
    await openPropertiesTab(session);
    await addFromPalette(session, 'router', 'Router');
    await panel(session).locator('#panel-prop-name').fill('Triage');
    await session.page.keyboard.press('Control+Shift+E');
    const dialog = session.page.getByRole('dialog', { name: 'Properties' });
    await dialog.waitFor();
    await expect.poll(() => dialog.innerText()).toContain('Triage · Router');
    const outputs = dialog.locator('.zelkor-props-card__wiring > div').nth(1);
    expect(await outputs.innerText()).toContain('none');
    // The panel and the full view are open together: the name field ids differ.
    expect(await session.page.locator('#dialog-prop-name').inputValue()).toBe('Triage');
    expect(await session.page.locator('#panel-prop-name').count()).toBe(1);
    await dialog.getByRole('button', { name: 'JSON' }).click();
    await dialog.getByText('Raw node data').waitFor();
    expect(await dialog.locator('.zelkor-props-raw pre').innerText()).toContain('"instructions": ""');
    await dialog.getByRole('button', { name: 'Copy', exact: true }).click();
    await expect.poll(() => toasts(session)).toContainEqual(['Copied', 'Node data copied as JSON.']);
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'properties-dialog.png') });

    await session.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    await addFromPalette(session, 'transform', 'Transform');
    // A click on the canvas puts the keyboard there (it may land on a node: Ctrl+A selects both either way). On a
    // busy machine the keys may come before the canvas has the focus: try again until both are selected.
    const multiple = panel(session).getByText('Multiple nodes selected.');
    await expect
      .poll(
        async () => {
          await session.page.mouse.click(420, 180);
          await session.page.keyboard.press('Control+a');
          return multiple.isVisible();
        },
        { timeout: 20_000 },
      )
      .toBe(true);
    await session.page.keyboard.press('Control+Shift+E');
    await expect.poll(() => dialog.innerText()).toContain('2 nodes selected');
    await session.close();
  });

  it('a SQL Query cannot run in the browser: a red badge on the canvas and the line in the inspector', async () => {
    // A page without the scripted host: the browser preview.
    const session = await openPage('/');
    await session.page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'sql', 'SQL Query');
    const message = '"SQL Query" (sql-query) cannot run on Browser preview.';
    const badge = session.page.getByRole('button', { name: '1 capability problem would prevent this node from running' });
    await badge.waitFor();
    expect(await badge.getAttribute('class')).toContain('zelkor-badge--red');
    await badge.click();
    await expect
      .poll(() => session.page.getByRole('dialog', { name: '1 capability problem would prevent this node from running' }).innerText())
      .toContain(message);
    const findings = props.locator('.zelkor-props__findings');
    expect(await findings.getAttribute('role')).toBe('alert');
    expect(await findings.innerText()).toContain(message);
    expect(await findings.locator('.ti-alert-circle').count()).toBe(1);
    mkdirSync(ARTIFACTS, { recursive: true });
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'properties-sql-finding.png') });
    await session.close();
  });
});

/** Click away on empty canvas, then back on the node the palette placed in the middle of the view. */
async function reselect(session: PageSession, props: Locator): Promise<void> {
  await session.page.mouse.click(420, 180);
  await props.getByText('Select a node to edit its properties.').waitFor();
  await session.page.mouse.click(640, 398);
  await props.locator('#panel-prop-name').waitFor();
}

describe('node settings in the properties panel', () => {
  it('a daily schedule in Dubai is stored as UTC cron with its next runs; an empty custom cron is invalid', async () => {
    const session = await openEditor();
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'cron', 'Schedule');
    await props.getByRole('radiogroup', { name: 'Schedule frequency' }).waitFor();
    await props.getByLabel('Daily').check();
    await props.locator('#panel-sched-zone').click();
    await session.page.locator('.p-select-filter').fill('Dubai');
    await session.page.getByRole('option', { name: /^Asia\/Dubai/ }).click();
    await props.locator('#panel-sched-hour').fill('09');
    await props.locator('#panel-sched-minute').fill('00');
    const summary = props.locator('.zelkor-props__schedule-summary');
    await expect.poll(() => summary.locator('code').innerText()).toBe('0 5 * * *');
    await expect.poll(() => summary.locator('.zelkor-props__schedule-run').count()).toBe(3);
    const trigger = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'schedule-trigger')!;
    expect(trigger.data).toMatchObject({ cron: '0 5 * * *', timezone: 'Asia/Dubai' });

    await props.getByLabel('Custom').check();
    await props.getByLabel('Cron expression (UTC)').fill('');
    await props.getByText('Invalid cron expression').waitFor();
    await expect.poll(() => summary.locator('code').innerText()).toBe('not set');
    await session.close();
  });

  it('a portal: the slug as typed, three form fields, and an emptied rate that reads 10 again', async () => {
    const session = await openEditor();
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'portal', 'Portal');
    await props.locator('#panel-portal-slug').fill('My Portal!!');
    await expect.poll(() => props.locator('#panel-portal-slug').inputValue()).toBe('my-portal-');
    await props.getByRole('button', { name: 'Form' }).click();
    await props.getByText('Add at least one field for a form portal.').waitFor();
    for (let i = 0; i < 3; i++) await props.getByRole('button', { name: 'Add a field' }).click();
    await expect.poll(() => props.getByLabel(/^Field \d key$/).count()).toBe(3);
    const keys = await Promise.all([1, 2, 3].map((n) => props.getByLabel(`Field ${n} key`).inputValue()));
    expect(keys).toEqual(['field1', 'field2', 'field3']);
    await props.locator('#panel-portal-rate').fill('30');
    await props.locator('#panel-portal-rate').blur();
    await props.locator('#panel-portal-rate').fill('');
    await props.locator('#panel-portal-rate').blur();
    await reselect(session, props);
    await expect.poll(() => props.locator('#panel-portal-rate').inputValue()).toBe('10');
    const portal = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'portal-trigger')!;
    expect(portal.data).toMatchObject({ slug: 'my-portal-', mode: 'form', rateLimitPerMin: 10 });
    await session.close();
  });

  it('a router keeps two routes; two adds name the next ones Route C and Route D', async () => {
    const session = await openEditor();
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'router', 'Router');
    const removes = props.getByRole('button', { name: 'Remove', exact: true });
    await expect.poll(() => removes.count()).toBe(2);
    for (const button of await removes.all()) expect(await button.isDisabled()).toBe(true);
    await props.getByRole('button', { name: 'Add', exact: true }).click();
    await props.getByRole('button', { name: 'Add', exact: true }).click();
    await props.getByLabel('Rename Route D').waitFor();
    await props.getByLabel('Rename Route C').waitFor();
    const router = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'router')!;
    expect(router.ports.filter((p) => p.name.startsWith('Route ')).map((p) => p.name)).toEqual([
      'Route A',
      'Route B',
      'Route C',
      'Route D',
    ]);
    await session.close();
  });

  it('a transform: a mapped expression is checked once typing pauses, and lookups must be named tables', async () => {
    const session = await openEditor();
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'transform', 'Transform');
    await props.getByRole('button', { name: 'Add a mapped field' }).click();
    await props.getByLabel('Field 1 expression').fill('a = 1');
    const issue = props.locator('.zelkor-props__issue').first();
    await expect.poll(() => issue.innerText()).toContain("Unexpected character '=' (use '==' to compare)");
    expect(await issue.innerText()).toMatch(/\d/);
    await props.locator('#panel-shape-lookups').fill('[1]');
    await props.getByText('Expected a JSON object of named tables.').waitFor();
    await props.locator('#panel-shape-lookups').fill('{"regions": {"N": "North"}}');
    await expect.poll(() => props.getByText('Expected a JSON object of named tables.').count()).toBe(0);
    const transform = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'transform')!;
    expect(transform.data).toMatchObject({ fields: [{ target: '', expression: 'a = 1' }], lookups: { regions: { N: 'North' } } });
    await session.close();
  });

  it('execute workflow: picks a saved workflow, opens its tab, and the On-error output adds its port', async () => {
    const session = await openEditor();
    const page = session.page;
    await page.keyboard.press('Control+s');
    const name = page.locator('.zelkor-confirm__input');
    await name.waitFor({ timeout: 5000 });
    await name.fill('Child flow');
    await page.locator('.zelkor-confirm__card').getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Workflow \u201cChild flow\u201d saved').waitFor({ timeout: 5000 });
    await page.getByRole('button', { name: 'New workflow' }).click();
    const props = await openPropertiesTab(session);
    await addFromPalette(session, 'execute', 'Execute Workflow');
    await props.locator('#panel-exec-target').click();
    await page.getByRole('option', { name: 'Child flow' }).click();
    await props.getByLabel('On-error output').check();
    const step = (await exportedFile(session)).graph.nodes.find((n) => n.kind === 'execute-workflow')!;
    const errorPort = step.ports.find((p) => p.name === 'On error');
    expect(errorPort).toBeDefined();
    expect(step.data).toMatchObject({ workflowName: 'Child flow', errorPortId: errorPort!.id });
    await props.getByRole('button', { name: 'Open Workflow' }).click();
    await expect.poll(() => page.locator('.zelkor-statusbar__name').textContent()).toBe('Child flow');
    await session.close();
  });
});
