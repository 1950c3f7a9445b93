import { Injectable, computed, effect, inject, signal } from '@angular/core';
import { PreferenceStore, USAGE_COUNTERS, counterName } from '../../shell';
import { PANEL_ACCESS } from './panel-access';
import {
  DEFAULT_PANEL_WIDTH,
  PANEL_LAYOUT_VERSION,
  freshTabs,
  moveTabIn,
  reorderTabIn,
  restoreTabs,
  sideSequence,
  type PanelSide,
  type PanelTab,
} from './panel-layout.logic';

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';

/** The two docking side panels: tabs, sides, order, visibility, active tabs, widths and collapse. */
@Injectable({ providedIn: 'root' })
export class PanelLayoutService {
  private readonly access = inject(PANEL_ACCESS);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly preferences = inject(PreferenceStore);

  private readonly tabList = signal<PanelTab[]>(this.loadTabs());
  private readonly storedActive = {
    left: signal(this.preferences.load('activeLeft', 'agents', isText)),
    right: signal(this.preferences.load('activeRight', 'prompt', isText)),
  };
  private readonly widths = {
    left: signal(this.preferences.load('leftWidth', DEFAULT_PANEL_WIDTH, isNumber)),
    right: signal(this.preferences.load('rightWidth', DEFAULT_PANEL_WIDTH, isNumber)),
  };

  readonly tabs = this.tabList.asReadonly();
  readonly leftWidth = this.widths.left.asReadonly();
  readonly rightWidth = this.widths.right.asReadonly();
  readonly collapsedLeft = signal(this.preferences.load('collapsedLeft', false, isBool));
  readonly collapsedRight = signal(this.preferences.load('collapsedRight', false, isBool));

  readonly allowedTabs = computed(() => this.tabList().filter((tab) => this.access.allows(tab.minLevel)));
  readonly leftTabs = computed(() => this.shownOn('left'));
  readonly rightTabs = computed(() => this.shownOn('right'));
  readonly activeLeft = computed(() => this.resolveActive('left'));
  readonly activeRight = computed(() => this.resolveActive('right'));

  constructor() {
    const persisted: Array<[string, () => unknown]> = [
      ['panelTabs', this.tabList],
      ['activeLeft', this.storedActive.left],
      ['activeRight', this.storedActive.right],
      ['leftWidth', this.widths.left],
      ['rightWidth', this.widths.right],
      ['collapsedLeft', this.collapsedLeft],
      ['collapsedRight', this.collapsedRight],
    ];
    for (const [name, value] of persisted) {
      this.preferences.save(name, value());
      effect(() => this.preferences.save(name, value()));
    }
  }

  setActive(side: PanelSide, tabId: string): void {
    const tab = this.tabList().find((t) => t.id === tabId);
    if (tab && !tab.visible) this.showTab(tabId);
    const stored = this.storedActive[side];
    if (stored() !== tabId) {
      stored.set(tabId);
      this.counters.count(counterName('panel.opened', tabId));
    }
  }

  showTab(tabId: string): void {
    this.tabList.update((tabs) => tabs.map((tab) => (tab.id === tabId && !tab.visible ? { ...tab, visible: true } : tab)));
  }

  canHide(tabId: string): boolean {
    const tab = this.tabList().find((t) => t.id === tabId);
    if (!tab || !tab.visible) return false;
    return this.tabList().some((t) => t.id !== tabId && t.side === tab.side && t.visible);
  }

  hideTab(tabId: string): void {
    if (!this.canHide(tabId)) return;
    const tab = this.tabList().find((t) => t.id === tabId)!;
    this.tabList.update((tabs) => tabs.map((t) => (t.id === tabId ? { ...t, visible: false } : t)));
    if (this.storedActive[tab.side]() === tabId) {
      const next = this.tabList().find((t) => t.side === tab.side && t.visible);
      if (next) this.setActive(tab.side, next.id);
    }
  }

  setPanelWidth(side: PanelSide, width: number): void {
    this.widths[side].set(width);
  }

  moveTab(tabId: string, side: PanelSide, index?: number): void {
    const before = this.tabList().find((t) => t.id === tabId);
    const moved = moveTabIn(this.tabList(), tabId, side, index);
    if (moved) this.tabList.set(moved);
    this.setActive(side, tabId);
    if (moved && before && this.storedActive[before.side]() === tabId) {
      const first = this.tabList().find((t) => t.side === before.side);
      if (first) this.setActive(before.side, first.id);
    }
  }

  reorderTab(tabId: string, index: number): void {
    const reordered = reorderTabIn(this.tabList(), tabId, index);
    if (reordered) this.tabList.set(reordered);
  }

  collapseLeft(): void {
    this.collapsedLeft.set(true);
  }
  collapseRight(): void {
    this.collapsedRight.set(true);
  }
  expandLeft(): void {
    this.collapsedLeft.set(false);
  }
  expandRight(): void {
    this.collapsedRight.set(false);
  }
  collapseAll(): void {
    this.collapseLeft();
    this.collapseRight();
  }
  expandAll(): void {
    this.expandLeft();
    this.expandRight();
  }

  /** The built-in layout again; counts nothing and leaves the stored version alone. */
  resetPanels(): void {
    this.tabList.set(freshTabs());
    this.storedActive.left.set('agents');
    this.storedActive.right.set('prompt');
    this.widths.left.set(DEFAULT_PANEL_WIDTH);
    this.widths.right.set(DEFAULT_PANEL_WIDTH);
    this.expandAll();
  }

  /** Reveals a tab wherever the user put it: activates it on its side and expands that side. */
  reveal(tabId: string): void {
    const side = this.tabList().find((t) => t.id === tabId)?.side ?? 'left';
    this.setActive(side, tabId);
    if (side === 'left') this.expandLeft();
    else this.expandRight();
  }

  private shownOn(side: PanelSide): PanelTab[] {
    return sideSequence(this.tabList(), side).filter((tab) => tab.visible && this.access.allows(tab.minLevel));
  }

  private resolveActive(side: PanelSide): string {
    const stored = this.storedActive[side]();
    const shown = side === 'left' ? this.leftTabs() : this.rightTabs();
    if (shown.length === 0 || shown.some((tab) => tab.id === stored)) return stored;
    return shown[0].id;
  }

  private loadTabs(): PanelTab[] {
    const stored = this.preferences.load<unknown>('panelTabs', null);
    const { tabs, writeVersion } = restoreTabs(stored, this.preferences.load<unknown>('layoutVersion', 1));
    if (writeVersion) this.preferences.save('layoutVersion', PANEL_LAYOUT_VERSION);
    return tabs;
  }
}
