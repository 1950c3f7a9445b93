import { Injectable } from '@angular/core';

/** Placeholder until the first-run wizard lands. */
@Injectable({ providedIn: 'root' })
export class OnboardingService {
  readonly available: boolean = false;
  maybeAutoOpen(): void {}
}
