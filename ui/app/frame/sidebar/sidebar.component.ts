import { CdkDrag, CdkDragDrop, CdkDragPlaceholder, CdkDragPreview, CdkDropList } from '@angular/cdk/drag-drop';
import { NgComponentOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  Injector,
  afterNextRender,
  computed,
  inject,
  input,
  signal,
  type Type,
} from '@angular/core';
import { PanelLayoutService } from '../panels/panel-layout.service';
import { DEFAULT_PANEL_WIDTH, type PanelSide, type PanelTab } from '../panels/panel-layout.logic';
import { ActionRegistry } from '../actions/action-registry.service';
import type { MenuEntry } from '../actions/action.types';
import { ContextMenu } from '../context-menu/context-menu.component';
import { SidePanelRegistry } from './side-panels';

export const MIN_WIDTH = 220;
export const MAX_WIDTH = 640;

/** A usable panel width: 0 or unreadable gives 320, anything else is kept within 220..640. */
export function clampPanelWidth(width: unknown): number {
  const value = typeof width === 'number' && Number.isFinite(width) && width !== 0 ? width : DEFAULT_PANEL_WIDTH;
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, value));
}

/** One docking side panel: its tab strip, the active pane, the resize handle and the tabs' context menu. */
@Component({
  selector: 'app-sidebar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, CdkDropList, CdkDrag, CdkDragPlaceholder, CdkDragPreview, ContextMenu],
  host: {
    '[class.zelkor-sidebar-host--left]': "side() === 'left'",
    '[class.zelkor-sidebar-host--right]': "side() === 'right'",
  },
  templateUrl: './sidebar.component.html',
  styleUrl: './sidebar.component.css',
})
export class Sidebar {
  private readonly registry = inject(PanelLayoutService);
  private readonly injector = inject(Injector);
  private readonly panes = inject(SidePanelRegistry);

  readonly side = input<PanelSide>('left');

  readonly sideTabs = computed(() => (this.side() === 'left' ? this.registry.leftTabs() : this.registry.rightTabs()));
  readonly activeTabId = computed(() => (this.side() === 'left' ? this.registry.activeLeft() : this.registry.activeRight()));
  private readonly everShown = new Set<string>();
  /**
   * The tabs whose pane has been made: a pane is made the first time its tab is shown and kept from then on, so the
   * first screen builds only the panes it shows and a pane keeps its state while the user switches tabs.
   */
  readonly madePanes = computed<ReadonlySet<string>>(() => {
    const active = this.activeTabId();
    if (active) this.everShown.add(active);
    return new Set(this.everShown);
  });
  readonly collapsed = computed(
    () => this.sideTabs().length === 0 || (this.side() === 'left' ? this.registry.collapsedLeft() : this.registry.collapsedRight()),
  );
  readonly width = computed(() => clampPanelWidth(this.side() === 'left' ? this.registry.leftWidth() : this.registry.rightWidth()));
  readonly resizing = signal(false);
  readonly contextTab = signal<PanelTab | null>(null);
  readonly contextAt = signal<{ x: number; y: number } | null>(null);
  readonly dropListId = computed(() => `zelkor-side-tabs-${this.side()}`);
  readonly otherDropListId = computed(() => `zelkor-side-tabs-${this.side() === 'left' ? 'right' : 'left'}`);

  readonly tabContextMenuItems = computed<MenuEntry[]>(() => {
    const tab = this.contextTab();
    // The registry is looked up when a menu opens: creating it builds every feature's actions, which the
    // toolbar (drawn after the side panels) does first.
    return tab ? this.injector.get(ActionRegistry).entries('panel-tab', tab) : [];
  });

  private drag: { pending: number | null; frame: number | null; stop: () => void } | null = null;

  constructor() {
    // A stored width outside the limits is corrected in storage once the panel is up.
    afterNextRender(() => this.registry.setPanelWidth(this.side(), this.width()));
    inject(DestroyRef).onDestroy(() => this.endResize());
  }

  paneFor(tabId: string): Type<unknown> | null {
    return this.panes.paneFor(tabId);
  }

  setActive(tabId: string): void {
    this.registry.setActive(this.side(), tabId);
  }

  onTabAuxClick(event: MouseEvent, tab: PanelTab): void {
    if (event.button !== 1) return;
    event.preventDefault();
    this.registry.hideTab(tab.id);
  }

  onTabContextMenu(event: MouseEvent, tab: PanelTab): void {
    event.preventDefault();
    this.contextTab.set(tab);
    this.contextAt.set({ x: event.clientX, y: event.clientY });
  }

  closeContextMenu(): void {
    this.contextTab.set(null);
    this.contextAt.set(null);
  }

  onTabDrop(event: CdkDragDrop<PanelSide, PanelSide, string>): void {
    const tabId = event.item.data;
    if (event.previousContainer !== event.container) {
      this.registry.moveTab(tabId, this.side(), event.currentIndex);
    } else if (event.previousIndex !== event.currentIndex) {
      this.registry.reorderTab(tabId, event.currentIndex);
    }
  }

  toggleCollapse(): void {
    const side = this.side();
    const flag = side === 'left' ? this.registry.collapsedLeft : this.registry.collapsedRight;
    if (this.collapsed()) {
      flag.set(false);
    } else {
      flag.set(true);
    }
  }

  onResizeStart(event: PointerEvent): void {
    if ((event.target as Element | null)?.closest('.zelkor-sidebar__collapse')) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = this.width();
    this.endResize();
    this.resizing.set(true);
    if (this.side() === 'left') this.registry.expandLeft();
    else this.registry.expandRight();
    const handle = event.currentTarget as HTMLElement;
    try {
      handle.setPointerCapture?.(event.pointerId);
    } catch {
      // Synthetic pointers cannot be captured; the window listeners still follow them.
    }
    const sign = this.side() === 'left' ? 1 : -1;
    const flush = () => {
      if (this.drag?.pending != null) this.registry.setPanelWidth(this.side(), this.drag.pending);
      if (this.drag) this.drag.pending = null;
    };
    const onMove = (move: PointerEvent) => {
      move.preventDefault();
      if (!this.drag) return;
      this.drag.pending = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, startWidth + sign * (move.clientX - startX)));
      this.drag.frame ??= requestAnimationFrame(() => {
        if (this.drag) this.drag.frame = null;
        flush();
      });
    };
    const onUp = () => {
      if (this.drag?.frame != null) {
        cancelAnimationFrame(this.drag.frame);
        this.drag.frame = null;
        flush();
      }
      try {
        handle.releasePointerCapture?.(event.pointerId);
      } catch {
        // Already released.
      }
      this.endResize();
    };
    window.addEventListener('pointermove', onMove, { passive: false });
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
    this.drag = {
      pending: null,
      frame: null,
      stop: () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
        window.removeEventListener('pointercancel', onUp);
      },
    };
  }

  private endResize(): void {
    if (!this.drag) return;
    if (this.drag.frame != null) cancelAnimationFrame(this.drag.frame);
    this.drag.stop();
    this.drag = null;
    this.resizing.set(false);
  }
}
