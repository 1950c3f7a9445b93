export { DEFAULT_CLOUD_BASE_URL, PRIVACY_POLICY_URL, RETIRED_CLOUD_HOSTS, cloudBaseUrl, normalizeCloudBaseUrl } from './cloud-url';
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
export { OnboardingService } from './onboarding/onboarding.service';
export { OnboardingDialog } from './onboarding/onboarding-dialog.component';
export { InboxService, type DeepLink } from './notifications/inbox.service';
export { DeployedNotificationsService } from './notifications/deployed-notifications.service';
export { NotificationService } from './notifications/notification.service';
export {
  NOTIFICATION_POLL,
  NOTIFICATION_WORKSPACE,
  type ManagedCloudResult,
  type NotificationWorkspace,
} from './notifications/notification-workspace';
export { NotificationBell } from './notifications/notification-bell.component';
export { NotificationSettings } from './notifications/notification-settings.component';
export { provideNotifications } from './notifications/notifications.settings';
export { localRunNotification, type AppNotification, type PendingAction } from './notifications/notifications.logic';
export { provideSettingsActions } from './settings.actions';
export { SettingsRegistry } from './settings-registry.service';
export {
  clampNumber,
  type CustomSectionId,
  type SettingBinding,
  type SettingControl,
  type SettingDefinition,
  type SettingsPage,
  type SettingsSection,
} from './settings-registry.logic';
export {
  SETTINGS_SLOTS,
  SETTINGS_WORKSPACE,
  provideSettingsSlot,
  type SettingsSlot,
  type SettingsSlotId,
  type SettingsWorkspace,
} from './settings-workspace';
export type { IntegrationClass, IntegrationPreset } from './settings-window.logic';
export { provideSettingsDialog } from './settings.actions';
export { UPDATE_CHECK_INTERVAL_MS, UPDATE_ON_NEXT_LAUNCH_KEY, UpdateService, type AvailableUpdate } from './update.service';
export { copyText } from './settings-dialog/clipboard';
