import { Injectable, inject } from '@angular/core';
import { FIXTURE_MAX_BYTES, FIXTURE_TTL_SEC, type FixtureFacility } from '../engine';
import { WorkflowStateService } from './workflow-state.service';

/**
 * Recorded step answers, kept in durable workflow state under their "fx:" keys. A fixture may hold a whole
 * response, so its writes get a per-value bound of 4 MiB instead of the ordinary one.
 */
@Injectable({ providedIn: 'root' })
export class FixtureStore implements FixtureFacility {
  private readonly state = inject(WorkflowStateService);

  async read(key: string): Promise<string | undefined> {
    return (await this.state.get(key))?.value;
  }

  write(key: string, text: string): Promise<void> {
    return this.state.set(key, text, { ttlSec: FIXTURE_TTL_SEC, maxValueBytes: FIXTURE_MAX_BYTES });
  }
}
