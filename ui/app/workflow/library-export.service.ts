import { DestroyRef, Injectable, InjectionToken, computed, effect, inject, signal } from '@angular/core';
import { ToastService } from '../frame';
import { SettingsService } from '../settings';
import { DesktopBridgeService, hostErrorText } from '../shell';
import { CLOUD_DEPLOYMENTS } from './cloud-state';
import {
  buildLibraryManifest,
  exportedSummary,
  libraryBundle,
  libraryExportFiles,
  libraryRewriteKey,
  type DeploymentListing,
} from './library-export.logic';
import { WorkflowService } from './workflow.service';

/** The folder is rewritten this long after the library last changed. */
export const LIBRARY_REWRITE_DELAY_MS = 5000;

/** Result of one export. */
export interface LibraryExportResult {
  ok: boolean;
  files: number;
  destination: string;
}

/**
 * The cloud client's list of deployments for the manifest; [] when no cloud is configured or the call fails.
 * Read from the cloud's deployments once they offer `listDeployments`.
 */
export const LIBRARY_DEPLOYMENTS = new InjectionToken<() => Promise<DeploymentListing[]>>('LIBRARY_DEPLOYMENTS', {
  providedIn: 'root',
  factory: () => {
    const cloud = inject(CLOUD_DEPLOYMENTS);
    return async () => {
      if (typeof cloud.listDeployments !== 'function') return [];
      try {
        const rows = await cloud.listDeployments();
        return Array.isArray(rows) ? (rows as DeploymentListing[]) : [];
      } catch {
        return [];
      }
    };
  },
});

/** Hands a file to the browser as a download. */
export const LIBRARY_DOWNLOAD = new InjectionToken<(name: string, content: string) => void>('LIBRARY_DOWNLOAD', {
  providedIn: 'root',
  factory: () => (name, content) => {
    const url = URL.createObjectURL(new Blob([content], { type: 'application/json' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  },
});

const FAILED: LibraryExportResult = { ok: false, files: 0, destination: '' };

/**
 * Writes a plain copy of the saved library to a folder the user picks (desktop) or downloads it as one file
 * (browser), with a "deployments.json" manifest; with "keep up to date" on, the folder is rewritten 5 s after
 * the library last changed.
 */
@Injectable({ providedIn: 'root' })
export class LibraryExportService {
  readonly available: boolean = true;

  private readonly workflow = inject(WorkflowService);
  private readonly settings = inject(SettingsService);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly toast = inject(ToastService);
  private readonly deployments = inject(LIBRARY_DEPLOYMENTS);
  private readonly download = inject(LIBRARY_DOWNLOAD);

  private readonly runningState = signal(false);
  private rewriteTimer: ReturnType<typeof setTimeout> | null = null;
  private lastRewriteKey = '';

  /** True while an export runs. */
  readonly running = this.runningState.asReadonly();
  readonly configured = computed(() => this.settings.libraryExportFolder() !== '');
  readonly isDesktop = this.desktopBridge.isDesktop;

  constructor() {
    effect(() => {
      const onSave = this.settings.libraryExportOnSave();
      const folder = this.settings.libraryExportFolder();
      const loaded = this.workflow.libraryLoaded();
      const library = this.workflow.library();
      this.scheduleRewrite(onSave && folder !== '' && loaded && library.length > 0, libraryRewriteKey(library));
    });
    inject(DestroyRef).onDestroy(() => this.cancelRewrite());
  }

  /** Exports now; a second call while one runs answers {ok false} at once. */
  async exportNow(options: { silent?: boolean } = {}): Promise<LibraryExportResult> {
    if (this.runningState()) return FAILED;
    this.runningState.set(true);
    try {
      const library = [...this.workflow.library()];
      const manifest = buildLibraryManifest(library, await this.deployments(), this.settings.cloudProvider(), new Date().toISOString());
      let result: LibraryExportResult;
      if (this.desktopBridge.isDesktop) {
        const folder = this.settings.libraryExportFolder();
        if (folder === '') {
          this.toast.warning('Choose a folder first', 'Settings > Cloud > Library export.');
          return FAILED;
        }
        const files = libraryExportFiles(library, manifest, folder);
        for (const file of files) {
          await this.desktopBridge.invoke('write_workflow_file', { path: file.path, content: file.content });
        }
        result = { ok: true, files: files.length, destination: folder };
      } else {
        const bundle = libraryBundle(library, manifest);
        this.download(bundle.name, bundle.content);
        result = { ok: true, files: 1, destination: bundle.name };
      }
      if (!options.silent) this.toast.success('Library exported', exportedSummary(result.files, result.destination));
      return result;
    } catch (error) {
      this.toast.error('Library export failed', hostErrorText(error));
      return FAILED;
    } finally {
      this.runningState.set(false);
    }
  }

  /** Asks for the export folder (desktop only); the chosen folder, or null. */
  async pickFolder(): Promise<string | null> {
    if (!this.desktopBridge.isDesktop) {
      this.toast.warning('Desktop only', 'In the browser the library exports as a single file instead of a folder.');
      return null;
    }
    try {
      const folder = await this.desktopBridge.selectFolderDialog('Choose a folder for your library export');
      if (folder === null) return null;
      this.settings.setLibraryExportFolder(folder);
      return this.settings.libraryExportFolder();
    } catch (error) {
      this.toast.error('Folder picker unavailable', hostErrorText(error));
      return null;
    }
  }

  private scheduleRewrite(wanted: boolean, key: string): void {
    this.cancelRewrite();
    if (!wanted || key === this.lastRewriteKey) return;
    this.rewriteTimer = setTimeout(() => {
      this.rewriteTimer = null;
      if (!this.settings.libraryExportOnSave() || this.settings.libraryExportFolder() === '') return;
      // Remembered even when a running export drops this one, so it is not retried until the library changes.
      this.lastRewriteKey = key;
      void this.exportNow({ silent: true });
    }, LIBRARY_REWRITE_DELAY_MS);
  }

  private cancelRewrite(): void {
    if (this.rewriteTimer !== null) clearTimeout(this.rewriteTimer);
    this.rewriteTimer = null;
  }
}
