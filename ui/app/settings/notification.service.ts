import { Injectable } from '@angular/core';

/** Placeholder until the notification feed lands: the owner switch already resets it. */
@Injectable({ providedIn: 'root' })
export class NotificationService {
  readonly available: boolean = false;
  resetForOwner(): void {}
}
