import { Injectable, signal } from '@angular/core';

export interface AddRequest {
  entryId: string;
  nonce: number;
}

/** Carries a palette item to the canvas: the entry being dragged, and click-to-add requests. */
@Injectable({ providedIn: 'root' })
export class NodeDragService {
  private readonly active = signal<string | null>(null);
  private readonly request = signal<AddRequest | null>(null);
  private nonce = 0;
  readonly activeId = this.active.asReadonly();
  readonly addRequest = this.request.asReadonly();

  start(entryId: string): void {
    this.active.set(entryId);
  }

  stop(): void {
    this.active.set(null);
  }

  requestAdd(entryId: string): void {
    this.nonce += 1;
    this.request.set({ entryId, nonce: this.nonce });
  }
}
