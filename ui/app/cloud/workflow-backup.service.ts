import { Injectable } from '@angular/core';

/** Placeholder until cloud backup lands: created at start so it can watch from the first moment. */
@Injectable({ providedIn: 'root' })
export class WorkflowBackupService {
  readonly available: boolean = false;
}
