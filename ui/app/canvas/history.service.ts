import { Injectable, computed } from '@angular/core';

/** Placeholder until undo history lands: both stacks are empty. */
@Injectable({ providedIn: 'root' })
export class HistoryService {
  readonly available: boolean = false;
  readonly canUndo = computed(() => false);
  readonly canRedo = computed(() => false);
  undo(): void {}
  redo(): void {}
}
