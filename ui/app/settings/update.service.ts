import { DestroyRef, Injectable, computed, inject, signal } from '@angular/core';
import { ConfirmDialogService } from '../frame';
import { HOST_BRIDGE, PreferenceStore, hostErrorText, type UpdateHandle } from '../shell';
import { SettingsService } from './settings.service';
import { DOWNLOAD_START, countDownload, restartQuestion } from './update.logic';

/** A release newer than the running one, as its manifest describes it. */
export interface AvailableUpdate {
  version: string;
  date: string;
  body: string;
}

/** How often the desktop app asks for a newer release. */
export const UPDATE_CHECK_INTERVAL_MS = 14_400 * 1000;
/** Layout key of the version the user chose to install at the next start ("" for none). */
export const UPDATE_ON_NEXT_LAUNCH_KEY = 'updateOnNextLaunch';

/**
 * Keeps the desktop app up to date: checks for a newer release at start and every four hours, downloads it with
 * progress, and installs it and restarts, at once after asking or silently at the next start. Inert in a plain
 * browser. Failures never interrupt the user: they land in `error` and the next check or click tries again.
 */
@Injectable({ providedIn: 'root' })
export class UpdateService {
  private readonly host = inject(HOST_BRIDGE);
  private readonly preferences = inject(PreferenceStore);
  private readonly settings = inject(SettingsService);
  private readonly confirmDialog = inject(ConfirmDialogService);

  private readonly availableState = signal<AvailableUpdate | null>(null);
  private readonly downloadingState = signal(false);
  private readonly progressState = signal(0);
  private readonly readyState = signal(false);
  private readonly errorState = signal<string | null>(null);

  readonly available = this.availableState.asReadonly();
  readonly downloading = this.downloadingState.asReadonly();
  /** The share of the download received, 0 to 1. */
  readonly progress = this.progressState.asReadonly();
  readonly readyToRestart = this.readyState.asReadonly();
  readonly error = this.errorState.asReadonly();
  readonly badgeVisible = computed(() => this.availableState() !== null || this.downloadingState() || this.readyState());

  private timer: ReturnType<typeof setInterval> | null = null;
  /** The host's handle of the update found last; the one downloaded and installed. */
  private active: UpdateHandle | null = null;
  private promptedVersion: string | null = null;
  private installing = false;

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      if (this.timer !== null) clearInterval(this.timer);
    });
  }

  /** Checks now and then every four hours, for the life of the page; desktop host only. */
  start(): void {
    if (!this.host.isDesktop || this.timer !== null) return;
    this.timer = setInterval(() => void this.check(), UPDATE_CHECK_INTERVAL_MS);
    void this.check();
  }

  async check(): Promise<void> {
    if (!this.host.isDesktop) return;
    this.errorState.set(null);
    try {
      const found = await this.host.checkForUpdate();
      if (!found) {
        this.availableState.set(null);
        this.readyState.set(false);
        this.active = null;
        return;
      }
      this.availableState.set({ version: found.version, date: found.date, body: found.body });
      // The handle that holds (or is fetching) this very version stays; the updater installs only through the handle
      // whose download completed. Any other release takes its place and must be downloaded first.
      const keep = this.active?.version === found.version && (this.readyState() || this.downloadingState());
      if (!keep) {
        this.active = found;
        this.readyState.set(false);
      }
      // "On next launch" means the next start: a version put off on this page is not installed by a later periodic
      // check, which would restart the app under the user's hands.
      const putOffEarlier = this.promptedVersion !== found.version;
      if (putOffEarlier && this.preferences.load(UPDATE_ON_NEXT_LAUNCH_KEY, '') === found.version) {
        this.preferences.save(UPDATE_ON_NEXT_LAUNCH_KEY, '');
        await this.download();
        if (this.readyState()) await this.installAndRelaunch();
        return;
      }
      if (this.settings.autoUpdate()) {
        await this.download();
        if (this.readyState()) await this.promptRestart(found.version);
      }
    } catch (error) {
      this.errorState.set(hostErrorText(error));
    }
  }

  async download(): Promise<void> {
    const handle = this.active;
    if (!handle || this.downloadingState() || this.readyState()) return;
    this.downloadingState.set(true);
    this.progressState.set(0);
    this.errorState.set(null);
    let count = DOWNLOAD_START;
    try {
      await this.host.downloadUpdate(handle.rid, (event) => {
        count = countDownload(count, event);
        this.progressState.set(count.progress);
      });
      // A check during the download may have found another release; this download is not that one's.
      if (this.active === handle) this.readyState.set(true);
    } catch (error) {
      this.errorState.set(hostErrorText(error));
    } finally {
      this.downloadingState.set(false);
    }
  }

  /** The update buttons' action: find, download, then install and restart. */
  async updateNow(): Promise<void> {
    if (!this.host.isDesktop) return;
    if (!this.active) await this.check();
    if (!this.active) return;
    if (!this.readyState()) await this.download();
    if (this.readyState()) await this.installAndRelaunch();
  }

  async installAndRelaunch(): Promise<void> {
    const handle = this.active;
    if (!this.host.isDesktop || !handle || !this.readyState() || this.installing) return;
    this.installing = true;
    try {
      await this.host.installUpdate(handle.rid);
      await this.host.restart();
    } catch (error) {
      this.errorState.set(hostErrorText(error));
      this.installing = false;
    }
  }

  async promptRestart(version: string): Promise<void> {
    if (this.promptedVersion === version) return;
    this.promptedVersion = version;
    const restart = await this.confirmDialog.confirm({
      title: 'Update ready',
      message: restartQuestion(version),
      confirmLabel: 'Restart now',
      cancelLabel: 'On next launch',
    });
    if (restart) await this.installAndRelaunch();
    else this.preferences.save(UPDATE_ON_NEXT_LAUNCH_KEY, version);
  }
}
