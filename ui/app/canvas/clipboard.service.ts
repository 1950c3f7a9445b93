import { Injectable } from '@angular/core';

/** Placeholder until the canvas clipboard lands: the buffer is always empty. */
@Injectable({ providedIn: 'root' })
export class ClipboardService {
  readonly available: boolean = false;
  hasContent(): boolean {
    return false;
  }
  copy(): void {}
  cut(): void {}
  paste(): void {}
}
