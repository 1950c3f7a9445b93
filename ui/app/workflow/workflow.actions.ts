import { inject, type EnvironmentProviders } from '@angular/core';
import { ToastService, VersionHistoryDialogService, isBuilt, provideActions, type AnyAppAction } from '../frame';
import { DesktopBridgeService, hostErrorText } from '../shell';
import { WorkflowImportService } from './workflow-import.service';
import { WorkflowService } from './workflow.service';

/** The File menu's workflow entries: new, open, save, version history, import and export. */
export function provideWorkflowActions(): EnvironmentProviders {
  return provideActions((): AnyAppAction[] => {
    const workflow = inject(WorkflowService);
    const versionHistory = inject(VersionHistoryDialogService);
    const desktopBridge = inject(DesktopBridgeService);
    const toast = inject(ToastService);
    const importer = inject(WorkflowImportService);
    const storeReady = isBuilt(workflow);

    const save = async () => {
      const saved = await workflow.saveActive();
      if (saved) toast.success(`Workflow \u201c${saved.name}\u201d saved`);
    };
    const exportActive = async () => {
      const spec = workflow.exportActiveSpec();
      if (!spec) return;
      try {
        const path = await desktopBridge.saveWorkflowFileDialog(spec);
        if (path) toast.success('Workflow exported', path);
      } catch (error) {
        toast.error('Export failed', hostErrorText(error));
      }
    };
    // Recognises other tools' exports before it reads the file as a workflow.
    const importFile = () => importer.importFile();
    const activeWorkflowId = () => workflow.activeDoc()?.workflowId ?? null;

    return [
      {
        id: 'workflow.new',
        label: 'New Workflow',
        icon: 'ti ti-plus',
        shortcut: 'Ctrl+N',
        key: 'newWorkflow',
        run: () => workflow.newWorkflow(),
        placements: [{ place: 'file', group: 10, order: 10 }],
      },
      {
        id: 'workflow.open',
        label: 'Open Workflow',
        icon: 'ti ti-folder-open',
        available: storeReady,
        items: () => {
          const library = workflow.library();
          return library.length
            ? library.map((spec) => ({ label: spec.name, icon: 'ti ti-topology-star-3', run: () => workflow.openWorkflow(spec.id) }))
            : [{ label: 'No Saved Workflows', disabled: true }];
        },
        placements: [{ place: 'file', group: 10, order: 20 }],
      },
      {
        id: 'workflow.save',
        label: 'Save',
        icon: 'ti ti-device-floppy',
        shortcut: 'Ctrl+S',
        key: 'save',
        available: storeReady,
        run: save,
        placements: [{ place: 'file', group: 30, order: 10 }],
      },
      {
        id: 'workflow.versionHistory',
        label: 'Version History',
        icon: 'ti ti-history',
        available: storeReady,
        enabled: () => activeWorkflowId() !== null,
        run: () => {
          const id = activeWorkflowId();
          if (id) versionHistory.open(id);
        },
        placements: [{ place: 'file', group: 30, order: 20 }],
      },
      {
        id: 'workflow.import',
        label: 'Import',
        icon: 'ti ti-file-import',
        run: importFile,
        placements: [{ place: 'file', group: 50, order: 10 }],
      },
      {
        id: 'workflow.export',
        label: 'Export',
        icon: 'ti ti-file-export',
        run: exportActive,
        placements: [{ place: 'file', group: 50, order: 20 }],
      },
    ];
  });
}
