import { Injectable } from '@angular/core';

/** Placeholder until the canvas selection lands: there are no nodes to select or arrange. */
@Injectable({ providedIn: 'root' })
export class SelectionService {
  readonly available: boolean = false;
  selectAll(): void {}
  deselect(): void {}
  clear(): void {}
  arrangeNodes(): void {}
}
