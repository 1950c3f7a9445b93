import { Injectable } from '@angular/core';

/** Placeholder until the first-run wizard lands: its openers say "Not available yet". */
@Injectable({ providedIn: 'root' })
export class OnboardingService {
  readonly available: boolean = false;
  maybeAutoOpen(): void {}
  open(): void {}
}
