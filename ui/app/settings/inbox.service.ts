import { Injectable } from '@angular/core';

/** Where a notification points: a workflow, a run, and whether the run is a deployed one. */
export interface DeepLink {
  workflowId?: string;
  runId?: string;
  deployed: boolean;
}

/** Placeholder until the inbox lands: holds the deep-link hook the root sets. */
@Injectable({ providedIn: 'root' })
export class InboxService {
  readonly available: boolean = false;
  deepLinkHandler: ((link: DeepLink) => void) | null = null;
}
