import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CapabilityService } from '../../cloud';
import { LOCAL_STORAGE, USAGE_COUNTERS } from '../../shell';
import { FakeHostBridge, MemoryStorage, RecordingUsageCounters, provideFakeHostBridge } from '../../shell/testing';
import { PANEL_ACCESS } from './panel-access';
import { DEFAULT_PANEL_TABS, moveTabIn, reorderTabIn, restoreTabs, type PanelTab } from './panel-layout.logic';
import { PanelLayoutService } from './panel-layout.service';

const layout = (tabs: readonly PanelTab[]) => ({
  left: tabs
    .filter((t) => t.side === 'left')
    .sort((a, b) => a.order - b.order)
    .map((t) => t.id),
  right: tabs
    .filter((t) => t.side === 'right')
    .sort((a, b) => a.order - b.order)
    .map((t) => t.id),
});

describe('restoreTabs', () => {
  const stored = DEFAULT_PANEL_TABS.map((t) => ({ ...t, visible: true, label: 'Renamed' }));
  stored[0] = { ...stored[0], side: 'right', order: 9 };

  it.each([
    ['absent', null, 1, DEFAULT_PANEL_TABS.map((t) => t.visible), true],
    ['not a list', { agents: {} }, 2, DEFAULT_PANEL_TABS.map((t) => t.visible), true],
    ['without a version', stored, undefined, DEFAULT_PANEL_TABS.map((t) => t.visible), true],
    ['version 1', stored, 1, DEFAULT_PANEL_TABS.map((t) => t.visible), true],
    ['version 2', stored, 2, DEFAULT_PANEL_TABS.map(() => true), false],
  ])('%s: visibility and version write', (_label, value, version, visible, writeVersion) => {
    const result = restoreTabs(value, version);
    expect(result.tabs.map((t) => t.visible)).toEqual(visible);
    expect(result.writeVersion).toBe(writeVersion);
    expect(result.tabs.map((t) => t.label)).toEqual(DEFAULT_PANEL_TABS.map((t) => t.label));
  });

  it('keeps stored sides and orders, drops unknown ids, and ignores fields of the wrong type', () => {
    const { tabs } = restoreTabs(
      [
        { id: 'agents', side: 'right', order: 9, visible: true },
        { id: 'agents', side: 'left', order: 0 },
        { id: 'ghost', side: 'left', order: 0, visible: true },
        { id: 'runs', side: 'middle', order: -1, visible: 'yes' },
      ],
      2,
    );
    expect(tabs.map((t) => t.id)).toEqual(DEFAULT_PANEL_TABS.map((t) => t.id));
    expect(tabs[0]).toMatchObject({ id: 'agents', side: 'right', order: 9, visible: true });
    expect(tabs[2]).toMatchObject({ id: 'runs', side: 'left', order: 2, visible: true });
  });
});

describe('moveTabIn and reorderTabIn', () => {
  const table = DEFAULT_PANEL_TABS.map((t) => ({ ...t }));
  it.each([
    [
      'agents to the right, first',
      'agents',
      'right',
      0,
      ['workflows', 'runs', 'skills', 'connections'],
      ['agents', 'prompt', 'properties', 'usage', 'evals', 'assistant', 'portal'],
    ],
    [
      'runs to the right, last',
      'runs',
      'right',
      undefined,
      ['agents', 'workflows', 'skills', 'connections'],
      ['prompt', 'properties', 'usage', 'evals', 'assistant', 'portal', 'runs'],
    ],
    [
      'prompt left at 99 appends',
      'prompt',
      'left',
      99,
      ['agents', 'workflows', 'runs', 'skills', 'connections', 'prompt'],
      ['properties', 'usage', 'evals', 'assistant', 'portal'],
    ],
    [
      'prompt left at -3 goes first',
      'prompt',
      'left',
      -3,
      ['prompt', 'agents', 'workflows', 'runs', 'skills', 'connections'],
      ['properties', 'usage', 'evals', 'assistant', 'portal'],
    ],
  ] as const)('%s', (_label, id, side, index, left, right) => {
    const moved = moveTabIn(table, id, side, index)!;
    expect(layout(moved)).toEqual({ left, right });
    for (const s of ['left', 'right'] as const) {
      expect(
        moved
          .filter((t) => t.side === s)
          .map((t) => t.order)
          .sort((a, b) => a - b),
      ).toEqual([...Array(layout(moved)[s].length).keys()]);
    }
    expect(moved.map((t) => t.id)).toEqual(table.map((t) => t.id));
  });

  it('moving to the side a tab is on, or an unknown tab, changes nothing', () => {
    expect(moveTabIn(table, 'agents', 'left', 2)).toBeNull();
    expect(moveTabIn(table, 'ghost', 'right')).toBeNull();
  });

  it.each([
    ['runs to 0', 'runs', 0, ['runs', 'agents', 'workflows', 'skills', 'connections']],
    ['agents to 2', 'agents', 2, ['workflows', 'runs', 'agents', 'skills', 'connections']],
    ['agents beyond the end', 'agents', 40, ['workflows', 'runs', 'skills', 'connections', 'agents']],
  ] as const)('reorder %s', (_label, id, index, left) => {
    expect(layout(reorderTabIn(table, id, index)!).left).toEqual(left);
  });

  it('reordering to its own place changes nothing', () => {
    expect(reorderTabIn(table, 'runs', 2)).toBeNull();
    expect(reorderTabIn(table, 'connections', 10)).toBeNull();
    expect(reorderTabIn(table, 'ghost', 0)).toBeNull();
  });
});

describe('PanelLayoutService', () => {
  let storage: MemoryStorage;
  let counters: RecordingUsageCounters;

  beforeEach(() => {
    storage = new MemoryStorage();
    counters = new RecordingUsageCounters();
  });
  afterEach(() => {
    TestBed.resetTestingModule();
  });

  function start(): PanelLayoutService {
    TestBed.configureTestingModule({
      providers: [
        provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
        { provide: LOCAL_STORAGE, useValue: storage },
        { provide: USAGE_COUNTERS, useValue: counters },
        // As the root binds it.
        { provide: PANEL_ACCESS, useExisting: CapabilityService },
      ],
    });
    const panels = TestBed.inject(PanelLayoutService);
    TestBed.tick();
    return panels;
  }
  const ids = (tabs: readonly PanelTab[]) => tabs.map((t) => t.id);

  it('a first start shows the default strips and stores all seven keys and version 2', () => {
    const panels = start();
    expect(ids(panels.leftTabs())).toEqual(['agents', 'workflows', 'runs']);
    expect(ids(panels.rightTabs())).toEqual(['prompt', 'properties']);
    expect([panels.activeLeft(), panels.activeRight(), panels.leftWidth(), panels.rightWidth()]).toEqual(['agents', 'prompt', 320, 320]);
    expect(
      Object.keys(storage.snapshot())
        .map((k) => k.replace('zelkor.layout.', ''))
        .sort(),
    ).toEqual(['activeLeft', 'activeRight', 'collapsedLeft', 'collapsedRight', 'layoutVersion', 'leftWidth', 'panelTabs', 'rightWidth']);
    expect(storage.getItem('zelkor.layout.layoutVersion')).toBe('2');
  });

  it('a level below builder hides the builder tabs without changing what is stored', () => {
    storage.setItem('zelkor.layout.panelTabs', JSON.stringify(DEFAULT_PANEL_TABS.map((t) => ({ ...t, visible: true }))));
    storage.setItem('zelkor.layout.layoutVersion', '2');
    const panels = start();
    TestBed.inject(CapabilityService).resolveFrom('editor');
    expect(ids(panels.leftTabs())).toEqual(['agents', 'workflows', 'runs']);
    expect(ids(panels.rightTabs())).toEqual(['prompt', 'properties', 'usage', 'assistant']);
    expect(panels.tabs().every((t) => t.visible)).toBe(true);
    TestBed.inject(CapabilityService).resolveFrom('admin');
    expect(panels.allowedTabs()).toHaveLength(11);
  });

  it('setActive shows a hidden tab and counts only a change of the active tab', () => {
    const panels = start();
    panels.setActive('right', 'usage');
    panels.setActive('right', 'usage');
    expect(panels.activeRight()).toBe('usage');
    expect(ids(panels.rightTabs())).toEqual(['prompt', 'properties', 'usage']);
    expect(counters.counted).toEqual(['panel.opened:usage']);
  });

  it('never hides the last visible tab of a side; hiding the active tab activates the first in table order', () => {
    const panels = start();
    panels.hideTab('prompt');
    expect(panels.activeRight()).toBe('properties');
    panels.hideTab('properties');
    expect(ids(panels.rightTabs())).toEqual(['properties']);
    expect(panels.canHide('properties')).toBe(false);
  });

  it('moving the active left tab right activates it there and the first remaining left tab', () => {
    const panels = start();
    panels.reorderTab('skills', 0);
    panels.moveTab('agents', 'right', 0);
    expect(panels.activeRight()).toBe('agents');
    expect(ids(panels.leftTabs())).toEqual(['workflows', 'runs']);
    expect(panels.activeLeft()).toBe('workflows');
    expect(panels.tabs().find((t) => t.id === 'workflows')?.visible).toBe(true);
  });

  it('moving the last tab of a side away leaves that side empty', () => {
    const panels = start();
    for (const id of ['prompt', 'properties', 'usage', 'evals', 'assistant', 'portal']) panels.moveTab(id, 'left');
    expect(panels.rightTabs()).toEqual([]);
  });

  it('resetPanels restores the table exactly and counts nothing', () => {
    const panels = start();
    panels.moveTab('runs', 'right');
    panels.hideTab('agents');
    panels.setPanelWidth('left', 500);
    panels.collapseAll();
    counters.counted.length = 0;
    panels.resetPanels();
    expect(panels.tabs()).toEqual(DEFAULT_PANEL_TABS);
    expect([panels.activeLeft(), panels.activeRight(), panels.leftWidth(), panels.collapsedLeft(), panels.collapsedRight()]).toEqual([
      'agents',
      'prompt',
      320,
      false,
      false,
    ]);
    expect(counters.counted).toEqual([]);
  });

  it('reveal activates a moved tab on its current side and expands that side', () => {
    const panels = start();
    panels.moveTab('runs', 'right');
    panels.collapseRight();
    panels.reveal('runs');
    expect(panels.activeRight()).toBe('runs');
    expect(panels.collapsedRight()).toBe(false);
  });

  it('restores widths, flags and active tabs, and persists changes', () => {
    storage.setItem('zelkor.layout.leftWidth', '"wide"');
    storage.setItem('zelkor.layout.rightWidth', '410');
    storage.setItem('zelkor.layout.collapsedLeft', 'true');
    storage.setItem('zelkor.layout.activeLeft', '"runs"');
    const panels = start();
    expect([panels.leftWidth(), panels.rightWidth(), panels.collapsedLeft(), panels.activeLeft()]).toEqual([320, 410, true, 'runs']);
    panels.setPanelWidth('right', 300);
    TestBed.tick();
    expect(storage.getItem('zelkor.layout.rightWidth')).toBe('300');
  });
});
