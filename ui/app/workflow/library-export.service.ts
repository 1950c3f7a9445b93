import { Injectable } from '@angular/core';

/** Placeholder until the library export lands: created at start so it can watch from the first moment. */
@Injectable({ providedIn: 'root' })
export class LibraryExportService {
  readonly available: boolean = false;
}
