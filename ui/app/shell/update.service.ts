import { Injectable, computed, signal } from '@angular/core';

/** Placeholder until the self-update flow lands: no update is ever known, so no badge shows. */
@Injectable({ providedIn: 'root' })
export class UpdateService {
  readonly available: boolean = false;
  readonly version = signal<string | null>(null).asReadonly();
  readonly downloading = signal(false).asReadonly();
  readonly progress = signal(0).asReadonly();
  readonly readyToRestart = signal(false).asReadonly();
  readonly badgeVisible = computed(() => false);
  start(): void {}
  async updateNow(): Promise<void> {}
}
