export { DEFAULT_CLOUD_BASE_URL, RETIRED_CLOUD_HOSTS, cloudBaseUrl, normalizeCloudBaseUrl } from './cloud-url';
export { APP_VERSION } from './app-version';
export {
  DECISION_KEY_PROVIDER,
  KEY_PROVIDERS,
  SettingsService,
  type CloudProvider,
  type DecisionSource,
  type KeyProvider,
  type McpSecretScope,
} from './settings.service';
export { OnboardingService } from './onboarding.service';
export { InboxService, type DeepLink } from './inbox.service';
export { DeployedNotificationsService } from './deployed-notifications.service';
export { NotificationService } from './notification.service';
export { provideSettingsActions } from './settings.actions';
export { UPDATE_CHECK_INTERVAL_MS, UPDATE_ON_NEXT_LAUNCH_KEY, UpdateService, type AvailableUpdate } from './update.service';
