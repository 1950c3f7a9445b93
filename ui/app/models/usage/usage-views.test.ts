import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { PanelExpandService, PanelLayoutService, ToastService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { USAGE_CSV_HEADER } from '../usage-analytics.logic';
import { USAGE_ANALYTICS_CONTEXT, USAGE_CLOCK, type UsageAnalyticsContext } from '../usage-analytics.service';
import { UsageDialog } from './usage-dialog.component';
import { USAGE_DOWNLOAD } from './usage-export.service';
import { UsagePanel } from './usage-panel.component';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 2, 15, 12);

function rows(count: number, over: (i: number) => Record<string, unknown> = () => ({})): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, i) => ({
    runId: `run-${i}`,
    workflowId: i % 2 === 0 ? 'wf-a' : 'wf-b',
    workflowName: i % 2 === 0 ? 'Alpha' : 'Beta',
    source: 'manual',
    status: i % 5 === 0 ? 'failed' : 'completed',
    environment: 'local',
    startedAt: NOW - (i + 1) * 60_000,
    endedAt: NOW - (i + 1) * 60_000 + 1500,
    usage: {
      inputTokens: 100,
      outputTokens: 20,
      costUsd: 0.01,
      byModel: { m: { provider: 'openai', model: 'gpt-4o', inputTokens: 100, outputTokens: 20, costUsd: 0.01, estimated: false } },
      byNode: {
        'node-live': { provider: 'openai', model: 'gpt-4o', inputTokens: 60, outputTokens: 10, costUsd: 0.006, estimated: false },
        'node-gone123456': { provider: 'openai', model: 'gpt-4o', inputTokens: 40, outputTokens: 10, costUsd: 0.004, estimated: false },
      },
    },
    ...over(i),
  }));
}

interface Harness {
  context: UsageAnalyticsContext & { loads: number; selected: string[] };
  host: FakeHostBridge;
  downloads: [string, string][];
}

function configure(stored: unknown[], options: { desktop?: boolean } = {}): Harness {
  const harness: Harness = {
    host: new FakeHostBridge({ isDesktop: options.desktop ?? false }),
    downloads: [],
    context: {
      loads: 0,
      selected: [],
      listLocalUsage: async () => {
        harness.context.loads += 1;
        return stored;
      },
      cloudConfigured: () => false,
      library: () => [
        { id: 'wf-a', name: 'Alpha' },
        { id: 'wf-b', name: 'Beta' },
      ],
      fetchCloudUsage: async () => [],
      activeNodes: () => [{ id: 'node-live', name: 'Writer' }],
      selectNode: (id) => harness.context.selected.push(id),
    },
  };
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      provideFakeHostBridge(harness.host),
      { provide: USAGE_ANALYTICS_CONTEXT, useValue: harness.context },
      { provide: USAGE_CLOCK, useValue: () => NOW },
      { provide: USAGE_DOWNLOAD, useValue: (name: string, content: string) => harness.downloads.push([name, content]) },
    ],
  });
  return harness;
}

const settle = async (fixture: ComponentFixture<unknown>): Promise<void> => {
  fixture.detectChanges();
  await fixture.whenStable();
  fixture.detectChanges();
};

const text = (fixture: ComponentFixture<unknown>): string => (fixture.nativeElement as HTMLElement).textContent?.replace(/\s+/g, ' ') ?? '';
const all = (fixture: ComponentFixture<unknown>, selector: string): HTMLElement[] => [
  ...(fixture.nativeElement as HTMLElement).querySelectorAll<HTMLElement>(selector),
];
const button = (fixture: ComponentFixture<unknown>, label: string): HTMLButtonElement => {
  const found = all(fixture, 'button').find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label);
  if (!found) throw new Error(`No button "${label}"`);
  return found as HTMLButtonElement;
};
const toasts = () =>
  TestBed.inject(ToastService)
    .entries()
    .map((t) => [t.summary, t.detail]);

afterEach(() => TestBed.resetTestingModule());

describe('usage panel', () => {
  it('reloads when it becomes the active tab and shows totals and both tables', async () => {
    const harness = configure(rows(4));
    const layout = TestBed.inject(PanelLayoutService);
    const fixture = TestBed.createComponent(UsagePanel);
    await settle(fixture);
    expect(harness.context.loads).toBe(0);
    layout.setActive('right', 'usage');
    await settle(fixture);
    expect(harness.context.loads).toBe(1);
    expect(text(fixture)).toContain('4runs');
    expect(text(fixture)).toContain('480tokens');
    expect(text(fixture)).toContain('$0.04BYO');
    expect(all(fixture, '[data-usage-table]').map((t) => t.dataset['usageTable'])).toEqual(['models', 'workflows']);
  });

  it('hides "By workflow" while one workflow is the scope', async () => {
    configure(rows(4));
    TestBed.inject(PanelLayoutService).setActive('right', 'usage');
    const fixture = TestBed.createComponent(UsagePanel);
    await settle(fixture);
    const select = (fixture.nativeElement as HTMLElement).querySelector('select')!;
    select.value = 'wf-a';
    select.dispatchEvent(new Event('change'));
    await settle(fixture);
    expect(all(fixture, '[data-usage-table]').map((t) => t.dataset['usageTable'])).toEqual(['models']);
    expect(text(fixture)).toContain('2runs');
  });

  it('says when the period holds nothing to chart', async () => {
    configure(rows(2, () => ({ startedAt: NOW - 40 * DAY })));
    TestBed.inject(PanelLayoutService).setActive('right', 'usage');
    const fixture = TestBed.createComponent(UsagePanel);
    await settle(fixture);
    expect(text(fixture)).toContain('No usage recorded in this period.');
    expect(all(fixture, 'app-usage-chart')).toHaveLength(0);
    button(fixture, '90d').click();
    await settle(fixture);
    expect(text(fixture)).not.toContain('No usage recorded in this period.');
    expect(all(fixture, 'app-usage-chart')).toHaveLength(1);
  });
});

async function openDialog(stored: unknown[], options: { desktop?: boolean } = {}) {
  const harness = configure(stored, options);
  const fixture = TestBed.createComponent(UsageDialog);
  TestBed.inject(PanelExpandService).open('usage');
  await settle(fixture);
  return { harness, fixture, expand: TestBed.inject(PanelExpandService) };
}

describe('usage dialog', () => {
  it('loads once on opening, titles the scope and run count, and reloads only for the long periods', async () => {
    const { harness, fixture } = await openDialog(rows(40));
    expect(harness.context.loads).toBe(1);
    expect(fixture.componentInstance.subtitle()).toBe('All workflows · 40 runs');
    button(fixture, '7d').click();
    await settle(fixture);
    expect(harness.context.loads).toBe(1);
    button(fixture, '1y').click();
    await settle(fixture);
    expect(harness.context.loads).toBe(2);
    button(fixture, 'All').click();
    await settle(fixture);
    expect(harness.context.loads).toBe(3);
    fixture.componentInstance.analytics.setScope('wf-b');
    await settle(fixture);
    expect(fixture.componentInstance.subtitle()).toBe('Beta · 20 runs');
  });

  it('pages 25 rows, disables the ends and clamps the page when the data shrink', async () => {
    const { fixture } = await openDialog(rows(26));
    expect(all(fixture, '[data-ledger-row]')).toHaveLength(25);
    expect(button(fixture, 'Previous page').disabled).toBe(true);
    button(fixture, 'Next page').click();
    await settle(fixture);
    expect(all(fixture, '[data-ledger-row]')).toHaveLength(1);
    expect(all(fixture, '[data-usage-page]')[0].textContent?.trim()).toBe('2 / 2');
    expect(button(fixture, 'Next page').disabled).toBe(true);
    fixture.componentInstance.analytics.setScope('wf-a');
    await settle(fixture);
    expect(all(fixture, '[data-usage-page]')[0].textContent?.trim()).toBe('1 / 1');
    expect(all(fixture, '[data-ledger-row]')).toHaveLength(13);
  });

  it('narrows the ledger with a status chip and clears it again', async () => {
    const { fixture } = await openDialog(rows(10));
    expect(all(fixture, '[data-facet]').map((g) => g.dataset['facet'])).toEqual(['statuses']);
    button(fixture, 'failed').click();
    await settle(fixture);
    expect(button(fixture, 'failed').getAttribute('aria-pressed')).toBe('true');
    expect(all(fixture, '[data-ledger-row]')).toHaveLength(2);
    button(fixture, 'Clear').click();
    await settle(fixture);
    expect(all(fixture, '[data-ledger-row]')).toHaveLength(10);
    expect(all(fixture, 'button').some((b) => b.textContent?.trim() === 'Clear')).toBe(false);
  });

  it('selects a node on the canvas and closes, but only warns for a node not on this canvas', async () => {
    const { harness, fixture, expand } = await openDialog(rows(2));
    const nodeRows = all(fixture, '[data-usage-table="nodes"] tbody tr');
    expect(nodeRows.map((r) => r.querySelector('td')?.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'Writeropenai:gpt-4o',
      'Deleted node · 123456openai:gpt-4o',
    ]);
    expect(nodeRows[1].title).toBe('This node is no longer in the workflow');
    nodeRows[1].click();
    expect(harness.context.selected).toEqual([]);
    fixture.componentInstance.pickChartNode(1);
    expect(toasts()).toEqual([['Node not on this canvas', 'It belongs to another workflow or was deleted.']]);
    expect(expand.isOpen('usage')).toBe(true);
    expect(nodeRows[0].title).toBe('Select this node on the canvas');
    nodeRows[0].click();
    expect(harness.context.selected).toEqual(['node-live']);
    expect(expand.isOpen('usage')).toBe(false);
  });

  it('says so when nothing is in scope, and exports nothing', async () => {
    const { harness, fixture } = await openDialog([]);
    expect(text(fixture)).toContain('No usage recorded for this scope and period. Run a workflow, then come back.');
    expect(all(fixture, 'app-usage-chart')).toHaveLength(0);
    await fixture.componentInstance.exportCsv();
    expect(toasts()).toEqual([['Nothing to export', 'No runs match the current filters.']]);
    expect(harness.downloads).toEqual([]);
  });

  it('downloads the filtered ledger in its sort order in a browser', async () => {
    const { harness, fixture } = await openDialog(
      rows(3, (i) => ({ workflowName: i === 1 ? '=HYPERLINK("x")' : 'Alpha', usage: { inputTokens: i, outputTokens: 0, costUsd: 0 } })),
    );
    fixture.componentInstance.sortBy('tokens');
    await fixture.componentInstance.exportCsv();
    expect(harness.downloads).toHaveLength(1);
    const [name, content] = harness.downloads[0];
    expect(name).toBe('zelkor-usage-2026-03-15.csv');
    const lines = content.split('\n');
    expect(lines[0]).toBe(USAGE_CSV_HEADER);
    expect(lines.slice(1).map((l) => l.split(',')[0])).toEqual(['run-2', 'run-1', 'run-0']);
    expect(lines[2]).toContain(',"\'=HYPERLINK(""x"")",');
    expect(toasts()).toEqual([['Exported', '3 runs written to CSV.']]);
  });

  it.each<[string, string | null, [string, string][]]>([
    ['writes through the native save dialog', '/home/u/usage.csv', [['Exported', '1 run written to CSV.']]],
    ['says nothing when the dialog is cancelled', null, []],
  ])('on the desktop %s', async (_label, chosen, expected) => {
    const { harness, fixture } = await openDialog(rows(1), { desktop: true });
    harness.host.handle('plugin:dialog|save', chosen).handle('write_workflow_file', null);
    await fixture.componentInstance.exportCsv();
    expect(harness.host.callsOf('plugin:dialog|save')[0]).toMatchObject({ defaultPath: 'zelkor-usage-2026-03-15.csv' });
    const writes = harness.host.callsOf('write_workflow_file');
    expect(writes.map((w) => w['path'])).toEqual(chosen ? [chosen] : []);
    if (chosen) expect(String(writes[0]['content']).split('\n')[0]).toBe(USAGE_CSV_HEADER);
    expect(toasts()).toEqual(expected);
    expect(harness.downloads).toEqual([]);
  });

  it('shows a refused write as an export failure', async () => {
    const { harness, fixture } = await openDialog(rows(1), { desktop: true });
    harness.host
      .handle('plugin:dialog|save', '/ro/usage.csv')
      .fail('write_workflow_file', "Could not write workflow '/ro/usage.csv': Permission denied");
    await fixture.componentInstance.exportCsv();
    expect(toasts()).toEqual([['Export failed', "Could not write workflow '/ro/usage.csv': Permission denied"]]);
  });
});
