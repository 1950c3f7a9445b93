// The Usage tab and its full view over usage rows stored in the page's own database.
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, toasts, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');
const HOUR = 3_600_000;

afterAll(stopAll);

const node = (id: string, name: string, x: number, ports: { id: string; name: string; role: string }[]) => ({
  id,
  name,
  kind: 'transform',
  category: 'flow',
  icon: 'ti ti-transform',
  position: { x, y: 0 },
  ports,
  data: { fields: [] },
});

const spec = (id: string, name: string, nodes: unknown[]) => ({
  version: 1,
  id,
  name,
  savedAt: '2026-01-02T03:04:05.678Z',
  graph: { nodes, connections: [] },
});

const WORKFLOWS = [
  spec('wf-usage', 'Usage demo', [node('node-writer', 'Writer', 0, [{ id: 'w-in', name: 'In', role: 'message-in' }])]),
  spec('wf-formula', '=HYPERLINK("x")', [node('node-f', 'Step', 0, [{ id: 'f-in', name: 'In', role: 'message-in' }])]),
];

interface SeedRow {
  runId: string;
  workflowId: string;
  workflowName: string;
  source: string;
  status: string;
  environment: string;
  startedAt: number;
  endedAt: number;
  usage: Record<string, unknown>;
}

/**
 * 40 runs over the last ten days: 30 of "Usage demo" (with per-node figures), 10 of the formula-named one; every fifth
 * failed, and the scheduled ones (never failed) apart from the manual ones.
 */
function usageRows(now: number): SeedRow[] {
  return Array.from({ length: 40 }, (_, i) => {
    const demo = i < 30;
    const cost = 0.01 + i * 0.001;
    const breakdown = (share: number) => ({
      provider: 'openai',
      model: 'gpt-4o-mini',
      inputTokens: 100 + i,
      outputTokens: 50,
      costUsd: cost * share,
      estimated: false,
    });
    return {
      runId: `run-${String(i).padStart(2, '0')}`,
      workflowId: demo ? 'wf-usage' : 'wf-formula',
      workflowName: demo ? 'Usage demo' : '=HYPERLINK("x")',
      source: i % 10 === 1 ? 'schedule' : 'manual',
      status: i % 5 === 0 ? 'failed' : 'completed',
      environment: 'local',
      startedAt: now - i * 6 * HOUR,
      endedAt: now - i * 6 * HOUR + 1000 + i * 100,
      usage: {
        inputTokens: 100 + i,
        outputTokens: 50,
        costUsd: cost,
        byModel: { 'openai:gpt-4o-mini': breakdown(1) },
        ...(demo ? { byNode: { 'node-writer': breakdown(0.7), 'node-removed9abcde': breakdown(0.3) } } : {}),
      },
    };
  });
}

/** Waits for the page to create its database, writes the rows as the app stores them, and reopens the page. */
async function seeded(rows: SeedRow[], workflows: unknown[] = WORKFLOWS): Promise<PageSession> {
  const session = await openPage('/');
  const { page } = session;
  await session.context.addInitScript(() => {
    (window as unknown as { __ZELKOR_TEST_BUILD__: boolean }).__ZELKOR_TEST_BUILD__ = true;
  });
  await page.locator('app-toolbar').waitFor({ timeout: 15_000 });
  await expect
    .poll(
      () =>
        page.evaluate(async () => (await indexedDB.databases()).some((d) => d.name === 'zelkor-agent-studio-db' && (d.version ?? 0) > 0)),
      {
        timeout: 15_000,
      },
    )
    .toBe(true);
  await page.evaluate(
    async ({ rows, workflows }) => {
      const db = await new Promise<IDBDatabase>((done, fail) => {
        const open = indexedDB.open('zelkor-agent-studio-db');
        open.onsuccess = () => done(open.result);
        open.onerror = () => fail(open.error);
      });
      await new Promise<void>((done, fail) => {
        const tx = db.transaction(['workflows', 'usage'], 'readwrite');
        for (const w of workflows) tx.objectStore('workflows').put({ ...(w as object), ownerId: null });
        for (const r of rows) tx.objectStore('usage').put({ ...r, ownerId: null, workflowKey: r.workflowId });
        tx.oncomplete = () => done();
        tx.onerror = () => fail(tx.error);
      });
      db.close();
      localStorage.setItem('zelkor.layout.openWorkflows', JSON.stringify({ workflowIds: ['wf-usage'], activeWorkflowId: 'wf-usage' }));
    },
    { rows, workflows },
  );
  await page.reload();
  await page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
  return session;
}

async function openUsageTab(session: PageSession): Promise<Locator> {
  await session.page.getByRole('menuitem', { name: 'Window' }).click();
  await session.page.getByRole('menuitem', { name: 'Usage' }).click();
  const panel = session.page.locator('app-usage-panel');
  await panel.waitFor({ timeout: 15_000 });
  return panel;
}

type Chart = { labels: unknown[]; datasets: { label?: string; data: unknown[] }[]; points: { x: number; y: number }[][] } | null;

/** What the chart in `host` draws, read from the chart library itself. */
function chartOf(host: Locator): Promise<Chart> {
  return host
    .locator('canvas')
    .evaluate((canvas) => (window as unknown as { __zelkorTest: { chart(c: Element): Chart } }).__zelkorTest.chart(canvas));
}

/** The daily own-key spend of the rows by local day, as the chart should draw it. */
function dailySeries(rows: SeedRow[]): { labels: string[]; values: number[] } {
  const days = new Map<string, number>();
  for (const row of rows) {
    const d = new Date(row.startedAt);
    const day = `${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    days.set(`${d.getFullYear()}-${day}`, (days.get(`${d.getFullYear()}-${day}`) ?? 0) + (row.usage['costUsd'] as number));
  }
  const sorted = [...days.entries()].sort(([a], [b]) => a.localeCompare(b));
  return { labels: sorted.map(([day]) => day.slice(5)), values: sorted.map(([, usd]) => usd) };
}

describe('the Usage tab', () => {
  it('shows the totals and a daily chart, and no workflow table for one chosen workflow', async () => {
    const rows = usageRows(Date.now());
    const session = await seeded(rows);
    const panel = await openUsageTab(session);
    const totals = panel.locator('[data-usage-totals]');
    await expect.poll(() => totals.innerText()).toContain('40');
    const tokens = rows.reduce((sum, r) => sum + (r.usage['inputTokens'] as number) + 50, 0);
    expect((await totals.innerText()).replace(/\s+/g, ' ')).toContain(`${tokens.toLocaleString('en-US')} tokens`);
    expect(await panel.textContent()).toContain('Cost over time');

    const expected = dailySeries(rows);
    const chart = panel.locator('[data-chart="cost-over-time"]');
    await expect.poll(() => chartOf(chart).then((c) => c?.labels)).toEqual(expected.labels);
    const drawn = (await chartOf(chart))!.datasets[0];
    expect(drawn.label).toBe('USD (BYO)');
    expect(drawn.data).toHaveLength(expected.values.length);
    drawn.data.forEach((value, i) => expect(value).toBeCloseTo(expected.values[i], 4));
    expect(await panel.locator('[data-usage-table="workflows"]').count()).toBe(1);
    await session.page.screenshot({ path: resolve(ARTIFACTS, 'usage-panel.png') });

    await panel.getByRole('combobox', { name: 'Workflow scope' }).selectOption({ label: 'Usage demo' });
    await expect.poll(() => totals.innerText()).toContain('30');
    expect(await panel.locator('[data-usage-table="workflows"]').count()).toBe(0);
    expect(await panel.locator('[data-usage-table="models"]').count()).toBe(1);
    await session.close();
  });

  it('filters the full view, names a deleted node, selects a live one and exports the ledger as CSV', async () => {
    const session = await seeded(usageRows(Date.now()));
    const { page } = session;
    const panel = await openUsageTab(session);
    await expect.poll(() => panel.locator('[data-usage-totals]').innerText()).toContain('40');
    await panel.getByRole('button', { name: 'Expand to full view' }).click();
    const dialog = page.getByRole('dialog', { name: 'Usage' });
    await expect.poll(() => dialog.textContent()).toContain('All workflows · 40 runs');
    const ledger = dialog.locator('[data-usage-ledger]');
    await expect.poll(() => ledger.textContent()).toContain('40 runs');
    expect(await ledger.locator('[data-ledger-row]').count()).toBe(25);
    await page.screenshot({ path: resolve(ARTIFACTS, 'usage-dialog.png') });

    await dialog.locator('[data-facet="statuses"]').getByRole('button', { name: 'failed' }).click();
    await expect.poll(() => ledger.textContent()).toContain('8 runs');
    expect(await ledger.locator('[data-ledger-row]').count()).toBe(8);
    expect(await ledger.locator('[data-ledger-row]').allInnerTexts()).toEqual(Array(8).fill(expect.stringContaining('failed')));

    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: 'CSV' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(`zelkor-usage-${new Date().toISOString().slice(0, 10)}.csv`);
    const csv = (await readFile((await file.path())!, 'utf8')).split('\n');
    expect(csv[0]).toBe(
      'runId,startedAt,workflow,source,status,environment,inputTokens,outputTokens,costUsd,zelkorCloudCostUsd,estimated,durationMs',
    );
    expect(csv).toHaveLength(9);
    expect(csv.filter((line) => line.includes(',"\'=HYPERLINK(""x"")",'))).toHaveLength(2);
    await dialog.getByRole('button', { name: 'Clear' }).click();
    await expect.poll(() => ledger.textContent()).toContain('40 runs');

    // The node rows: the deleted node by the end of its id, not clickable; the live one by its name.
    const nodes = dialog.locator('[data-usage-table="nodes"] tbody tr');
    await expect
      .poll(() => nodes.allInnerTexts())
      .toEqual([expect.stringContaining('Writer'), expect.stringContaining('Deleted node · 9abcde')]);
    await nodes.nth(1).click();
    expect(await dialog.isVisible()).toBe(true);

    const byNode = dialog.locator('[data-chart="cost-by-node"]');
    const chart = (await chartOf(byNode))!;
    expect(chart.labels).toEqual(['Writer', 'Deleted node · 9abcde']);
    await byNode.scrollIntoViewIfNeeded();
    const box = (await byNode.locator('canvas').boundingBox())!;
    const bar = chart.points[0][0];
    // A bar's element sits at its tip; click a little inside it.
    await page.mouse.click(box.x + bar.x - 4, box.y + bar.y);
    await expect.poll(() => dialog.isVisible()).toBe(false);
    await page.locator('app-sidebar.right-sidebar .zelkor-tab', { hasText: 'Properties' }).click();
    await expect.poll(() => page.locator('app-properties-panel #panel-prop-name').inputValue()).toBe('Writer');
    await session.close();
  });

  it('says there is nothing to export when the chips match no run', async () => {
    const session = await seeded(usageRows(Date.now()));
    const panel = await openUsageTab(session);
    await expect.poll(() => panel.locator('[data-usage-totals]').innerText()).toContain('40');
    await panel.getByRole('button', { name: 'Expand to full view' }).click();
    const dialog = session.page.getByRole('dialog', { name: 'Usage' });
    await dialog.locator('[data-facet="sources"]').getByRole('button', { name: 'schedule' }).click();
    await dialog.locator('[data-facet="statuses"]').getByRole('button', { name: 'failed' }).click();
    await expect.poll(() => dialog.locator('[data-usage-ledger]').textContent()).toContain('0 runs');
    await dialog.getByRole('button', { name: 'CSV' }).click();
    await expect.poll(() => toasts(session)).toContainEqual(['Nothing to export', 'No runs match the current filters.']);
    await session.close();
  });
});
