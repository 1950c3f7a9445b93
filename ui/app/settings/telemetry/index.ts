/**
 * Public API of the anonymous usage counters: the counter vocabulary and the service that counts, rolls up and
 * uploads. A row of its own above the workflow feature, whose node kinds it counts.
 */
export {
  COUNTER_NAMES,
  KEYED_COUNTER_FAMILIES,
  SINGLE_COUNTERS,
  type ErrorCategory,
  type TelemetryEnv,
  type TelemetryRollup,
} from './telemetry.logic';
export { TELEMETRY_PLATFORM, TelemetryService, type TelemetryPlatform } from './telemetry.service';
export { PrivacySettings } from './privacy-settings/privacy-settings.component';
export { providePrivacySettings } from './telemetry.settings';
