import { Injectable, signal } from '@angular/core';

/** Whether the large assistant dialog is open. */
@Injectable({ providedIn: 'root' })
export class AssistantDialogService {
  private readonly visibleState = signal(false);
  readonly visible = this.visibleState.asReadonly();

  open(): void {
    this.visibleState.set(true);
  }

  close(): void {
    this.visibleState.set(false);
  }
}
