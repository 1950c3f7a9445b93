export * from './logic';
export {
  BROWSER_HOST_ERROR,
  DEFAULT_HOST_MODULE_LOADERS,
  HOST_BRIDGE,
  createRequestId,
  createWindowHostBridge,
  hostErrorText,
  invokeStreaming,
  type CloseGuard,
  type DialogFilter,
  type HostBridge,
  type HostEvent,
  type HostModuleLoaders,
  type MessageDialogOptions,
  type OpenDialogOptions,
  type RequestScoped,
  type SaveDialogOptions,
  type StreamingCall,
  type Unlisten,
  type UpdateDownloadEvent,
  type UpdateHandle,
} from './host-bridge';
export {
  DesktopBridgeService,
  type OpenedWorkflowFile,
  type PickedWorkflowFile,
  type TextFileDialogOptions,
} from './desktop-bridge.service';
export { LOCAL_STORAGE, pageLocalStorage } from './platform';
export { PREFERENCE_PREFIX, PreferenceStore } from './preference-store';
export { USAGE_COUNTERS, type UsageCounters } from './usage-counters';
export {
  BROWSER_SIGN_IN_NOT_CONFIGURED,
  HOSTED_SIGN_IN,
  SIGN_IN_PUBLISHABLE_KEY,
  UnconfiguredSignInClient,
  type HostedMembership,
  type HostedSignInClient,
  type HostedUser,
  type SignInAppearance,
} from './sign-in-client';
export { renderMarkdown } from './markdown';
