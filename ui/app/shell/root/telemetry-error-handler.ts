import { ErrorHandler, Injectable, inject } from '@angular/core';
import { TelemetryService } from '../../settings/telemetry';

/** Counts every uncaught error as "unknown", then logs it as the default handler does. */
@Injectable()
export class TelemetryErrorHandler extends ErrorHandler {
  private readonly telemetry = inject(TelemetryService);

  override handleError(error: unknown): void {
    try {
      this.telemetry.recordError('unknown');
    } catch {
      // Counting must never hide the error itself.
    }
    super.handleError(error);
  }
}
