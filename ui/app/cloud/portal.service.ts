import { Injectable, computed } from '@angular/core';

/** Placeholder until visitor portals land. */
@Injectable({ providedIn: 'root' })
export class PortalService {
  readonly available: boolean = false;
  readonly hasPortalTrigger = computed(() => false);
  readonly published = computed(() => false);
}
