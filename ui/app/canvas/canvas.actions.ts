import { inject, makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { OPEN_DOCUMENTS, isBuilt, provideActions, type AnyAppAction, type OpenDocuments } from '../frame';
import { WorkflowService } from '../workflow';
import { CanvasStateService, type ZoomCommand } from './canvas-state.service';
import { ClipboardService } from './clipboard.service';
import { HistoryService } from './history.service';
import { SelectionService } from './selection.service';

/** The Edit, Selection, Arrange and View entries of the canvas, and the grid-snapping button. */
export function provideCanvasActions(): EnvironmentProviders {
  return provideActions((): AnyAppAction[] => {
    const canvas = inject(CanvasStateService);
    const selection = inject(SelectionService);
    const history = inject(HistoryService);
    const clipboard = inject(ClipboardService);
    const canvasReady = isBuilt(canvas) && isBuilt(selection);
    const editReady = isBuilt(history) && isBuilt(clipboard);

    const edit = (id: string, label: string, icon: string, shortcut: string, group: number, order: number) => ({
      id: `canvas.${id}`,
      label,
      icon: `ti ti-${icon}`,
      shortcut,
      available: editReady,
      placements: [{ place: 'edit' as const, group, order }],
    });
    const zoom = (command: ZoomCommand, label: string, icon: string, shortcut: string, order: number) => ({
      label,
      icon: `ti ti-${icon}`,
      shortcut,
      available: canvasReady,
      run: () => canvas.zoom(command),
      placements: [{ place: 'view' as const, group: 10, order }],
    });
    const toggleGridSnap = () => canvas.gridSnap.update((v) => !v);

    return [
      {
        ...edit('undo', 'Undo', 'arrow-back-up', 'Ctrl+Z', 10, 10),
        key: 'undo',
        enabled: () => history.canUndo(),
        run: () => history.undo(),
      },
      {
        ...edit('redo', 'Redo', 'arrow-forward-up', 'Ctrl+Y', 10, 20),
        key: 'redo',
        enabled: () => history.canRedo(),
        run: () => history.redo(),
      },
      { ...edit('cut', 'Cut', 'cut', 'Ctrl+X', 20, 10), key: 'cut', run: () => clipboard.cut() },
      { ...edit('copy', 'Copy', 'copy', 'Ctrl+C', 20, 20), key: 'copy', run: () => clipboard.copy() },
      {
        ...edit('paste', 'Paste', 'clipboard', 'Ctrl+V', 20, 30),
        key: 'paste',
        enabled: () => clipboard.hasContent(),
        run: () => clipboard.paste(),
      },
      {
        id: 'canvas.selectAll',
        label: 'Select All',
        icon: 'ti ti-select-all',
        shortcut: 'Ctrl+A',
        key: 'selectAll',
        available: canvasReady,
        run: () => selection.selectAll(),
        placements: [{ place: 'selection', group: 10, order: 10 }],
      },
      {
        id: 'canvas.deselect',
        label: 'Deselect',
        icon: 'ti ti-deselect',
        shortcut: 'Esc',
        key: 'deselect',
        available: canvasReady,
        run: () => selection.deselect(),
        placements: [{ place: 'selection', group: 10, order: 20 }],
      },
      {
        id: 'canvas.arrange',
        label: 'Auto-arrange Nodes',
        icon: 'ti ti-layout-distribute-horizontal',
        shortcut: 'Ctrl+Shift+L',
        key: 'arrange',
        available: canvasReady,
        run: () => selection.arrangeNodes(),
        placements: [{ place: 'arrange', group: 10, order: 10 }],
      },
      { id: 'canvas.zoomIn', key: 'zoomIn', ...zoom('in', 'Zoom In', 'zoom-in', 'Ctrl+=', 10) },
      { id: 'canvas.zoomOut', key: 'zoomOut', ...zoom('out', 'Zoom Out', 'zoom-out', 'Ctrl+-', 20) },
      { id: 'canvas.zoomReset', key: 'zoomReset', ...zoom('reset', 'Reset Zoom', 'zoom-reset', 'Ctrl+0', 30) },
      {
        id: 'canvas.zoomFit',
        key: 'zoomFit',
        ...zoom('fit', 'Fit to Screen', 'maximize', 'Ctrl+Shift+F', 40),
        placements: [
          { place: 'arrange', group: 20, order: 10 },
          { place: 'view', group: 10, order: 40 },
        ],
      },
      {
        id: 'canvas.toggleGrid',
        label: 'Toggle Grid',
        icon: 'ti ti-grid-4x4',
        shortcut: 'Ctrl+G',
        key: 'toggleGrid',
        available: canvasReady,
        run: () => canvas.gridVisible.update((v) => !v),
        placements: [{ place: 'view', group: 20, order: 10 }],
      },
      {
        id: 'canvas.gridSnap',
        label: () => (canvas.gridSnap() ? 'Disable Grid Snapping' : 'Enable Grid Snapping'),
        icon: 'ti ti-magnet',
        shortcut: 'Alt+G',
        key: 'toggleGridSnap',
        available: canvasReady,
        run: toggleGridSnap,
        placements: [{ place: 'view', group: 20, order: 20 }],
      },
      {
        id: 'canvas.minimap',
        label: () => (canvas.minimapVisible() ? 'Hide Minimap' : 'Show Minimap'),
        icon: 'ti ti-map',
        available: canvasReady,
        run: () => canvas.minimapVisible.update((v) => !v),
        placements: [{ place: 'view', group: 30, order: 10 }],
      },
      {
        id: 'canvas.gridSnapButton',
        label: 'Grid snapping',
        icon: 'ti ti-magnet',
        available: canvasReady,
        checked: () => canvas.gridSnap(),
        title: () => (canvas.gridSnap() ? 'Disable grid snapping' : 'Enable grid snapping'),
        run: toggleGridSnap,
        placements: [{ place: 'toolbar-end', group: 20, order: 10 }],
      },
    ];
  });
}

/** The document tabs switch the canvas between the workflow service's open documents; each switch drops the selection. */
export function provideDocumentTabs(): EnvironmentProviders {
  return makeEnvironmentProviders([
    {
      provide: OPEN_DOCUMENTS,
      useFactory: (): OpenDocuments => {
        const workflow = inject(WorkflowService);
        const selection = inject(SelectionService);
        return {
          documents: workflow.documents,
          activeDocId: workflow.activeDocId,
          open: (docId) => {
            workflow.activateDocument(docId);
            selection.clear();
          },
          create: () => {
            workflow.newWorkflow();
            selection.clear();
          },
          close: (docId) => {
            workflow.closeDocument(docId);
            selection.clear();
          },
          save: async (docId) => {
            if (workflow.activeDocId() !== docId) workflow.activateDocument(docId);
            return !!(await workflow.saveActive());
          },
          reorder: (from, to) => workflow.reorderDocuments(from, to),
        };
      },
    },
  ]);
}
