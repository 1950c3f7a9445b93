import { Injector, inject, type EnvironmentProviders } from '@angular/core';
import { PanelExpandService, isPanelId } from '../dialogs/dialog-state.service';
import { DocumentCloser, type OpenDocument } from '../document-tabs/open-documents';
import { sideSequence, type PanelSide, type PanelTab } from '../panels/panel-layout.logic';
import { PanelLayoutService } from '../panels/panel-layout.service';
import { provideActions } from './action-registry.service';
import { SEPARATOR, type AnyAppAction, type AppAction, type MenuEntry } from './action.types';

/** The frame's own actions: the side panels (View > Panels, the Window menu, a tab's context menu) and closing a document tab. */
export function provideFrameActions(): EnvironmentProviders {
  return provideActions(() => {
    const panels = inject(PanelLayoutService);
    const expand = inject(PanelExpandService);
    // Looked up on use: the document tabs' source need not exist where only the menus are drawn.
    const injector = inject(Injector);

    const toggleSide = (side: PanelSide) => (side === 'left' ? panels.collapsedLeft : panels.collapsedRight).update((v) => !v);
    const expandActivePanel = () => {
      if (expand.anyOpen()) {
        expand.close();
        return;
      }
      const active = panels.activeRight();
      if (isPanelId(active)) expand.open(active);
    };
    // The Window menu lists every tab the access level allows, by side: a check on the shown ones.
    const tabEntries = (side: PanelSide): MenuEntry[] =>
      sideSequence(panels.allowedTabs(), side).map((tab) => ({
        label: tab.label,
        icon: tab.visible ? 'ti ti-check text-green-500' : tab.icon,
        disabled: tab.visible && !panels.canHide(tab.id),
        run: () => (tab.visible ? panels.hideTab(tab.id) : panels.reveal(tab.id)),
      }));
    const otherSide = (tab: PanelTab): PanelSide => (tab.side === 'left' ? 'right' : 'left');

    const moveTab: AppAction<PanelTab> = {
      id: 'frame.moveTab',
      label: (tab) => (otherSide(tab) === 'right' ? 'Move to Right' : 'Move to Left'),
      icon: (tab) => (otherSide(tab) === 'right' ? 'ti ti-arrow-right-bar' : 'ti ti-arrow-left-bar'),
      run: (tab) => panels.moveTab(tab.id, otherSide(tab)),
      placements: [{ place: 'panel-tab', group: 10, order: 10 }],
    };
    const closeTab: AppAction<PanelTab> = {
      id: 'frame.closeTab',
      label: 'Close',
      icon: 'ti ti-x',
      enabled: (tab) => panels.canHide(tab.id),
      run: (tab) => panels.hideTab(tab.id),
      placements: [{ place: 'panel-tab', group: 10, order: 20 }],
    };
    const closeDocument: AppAction<OpenDocument> = {
      id: 'frame.closeDocument',
      label: 'Close',
      icon: 'ti ti-x',
      run: (doc) => injector.get(DocumentCloser).close(doc),
      placements: [{ place: 'document-tab', group: 90, order: 10 }],
    };

    const actions: AnyAppAction[] = [
      {
        id: 'frame.panels',
        label: 'Panels',
        icon: 'ti ti-layout-sidebar',
        submenu: 'panels',
        placements: [{ place: 'view', group: 40, order: 10 }],
      },
      {
        id: 'frame.toggleLeft',
        label: 'Toggle Left',
        icon: 'ti ti-layout-sidebar-left-collapse',
        shortcut: 'Ctrl+B',
        key: 'toggleLeft',
        run: () => toggleSide('left'),
        placements: [{ place: 'panels', group: 10, order: 10 }],
      },
      {
        id: 'frame.toggleRight',
        label: 'Toggle Right',
        icon: 'ti ti-layout-sidebar-right-collapse',
        shortcut: 'Ctrl+Shift+B',
        key: 'toggleRight',
        run: () => toggleSide('right'),
        placements: [{ place: 'panels', group: 10, order: 20 }],
      },
      {
        id: 'frame.expandPanel',
        label: 'Expand Active Panel',
        icon: 'ti ti-arrows-maximize',
        shortcut: 'Ctrl+Shift+E',
        key: 'expandPanel',
        enabled: () => isPanelId(panels.activeRight()),
        run: expandActivePanel,
        placements: [{ place: 'panels', group: 20, order: 10 }],
      },
      {
        id: 'frame.collapseAll',
        label: 'Collapse Both Panels',
        icon: 'ti ti-arrows-minimize',
        run: () => panels.collapseAll(),
        placements: [{ place: 'panels', group: 30, order: 10 }],
      },
      {
        id: 'frame.expandAll',
        label: 'Expand Both Panels',
        icon: 'ti ti-arrows-maximize',
        run: () => panels.expandAll(),
        placements: [{ place: 'panels', group: 30, order: 20 }],
      },
      {
        id: 'frame.resetPanels',
        label: 'Reset Panel Layout',
        icon: 'ti ti-refresh',
        run: () => panels.resetPanels(),
        placements: [
          { place: 'panels', group: 40, order: 10 },
          { place: 'window', group: 20, order: 10 },
        ],
      },
      {
        id: 'frame.panelTabs',
        label: 'Panel tabs',
        entries: () => [...tabEntries('left'), SEPARATOR, ...tabEntries('right')],
        placements: [{ place: 'window', group: 10, order: 10 }],
      },
      moveTab,
      closeTab,
      closeDocument,
    ];
    return actions;
  });
}
