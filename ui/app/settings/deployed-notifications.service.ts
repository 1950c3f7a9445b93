import { Injectable, signal } from '@angular/core';

/** Placeholder until the deployed-run notification poll lands: records whether it should run. */
@Injectable({ providedIn: 'root' })
export class DeployedNotificationsService {
  readonly available: boolean = false;
  private readonly polling = signal(false);
  readonly active = this.polling.asReadonly();
  start(): void {
    this.polling.set(true);
  }
  stop(): void {
    this.polling.set(false);
  }
  resetForOwner(): void {}
}
