export {
  DEFAULT_THEME_MODE,
  IRIS_PALETTE,
  PALETTES,
  PALETTE_STORAGE_KEY,
  THEME_CLASSES,
  THEME_MODES,
  THEME_MODE_BY_ID,
  THEME_STORAGE_KEY,
  isPaletteId,
  isThemeModeId,
  mergeThemePreset,
  readStoredMode,
  readStoredPalette,
  type PaletteDef,
  type PaletteId,
  type PaletteStep,
  type ThemeClass,
  type ThemeModeDef,
  type ThemeModeId,
  type ThemeSwatch,
} from './theme/theme.logic';
export { THEME_OPTIONS, buildThemePreset } from './theme/theme-preset';
export { PRIMARY_PALETTE_SINK, ThemeService } from './theme/theme.service';
export {
  SUCCESS_TOAST_LIFE_MS,
  ToastService,
  type ToastAction,
  type ToastEntry,
  type ToastOptions,
  type ToastSeverity,
} from './toast/toast.service';
export { Toast } from './toast/toast.component';
export {
  ConfirmDialogService,
  isConfirmBlocked,
  type ConfirmChoice,
  type ConfirmOptions,
  type ConfirmOutcome,
  type ConfirmRequest,
  type ConfirmTone,
  type PromptInputOptions,
  type PromptOptions,
} from './confirm/confirm-dialog.service';
export { ConfirmDialog } from './confirm/confirm-dialog.component';
export {
  DEFAULT_PANEL_TABS,
  DEFAULT_PANEL_WIDTH,
  PANEL_LAYOUT_VERSION,
  moveTabIn,
  reorderTabIn,
  restoreTabs,
  sideSequence,
  type PanelAccessLevel,
  type PanelSide,
  type PanelTab,
  type PanelTabId,
} from './panels/panel-layout.logic';
export { PANEL_ACCESS, type PanelAccess } from './panels/panel-access';
export { PanelLayoutService } from './panels/panel-layout.service';
export {
  CloudDialogService,
  CommandPaletteService,
  EXPANDABLE_PANEL_IDS,
  PanelExpandService,
  SettingsDialogService,
  VersionHistoryDialogService,
  isPanelId,
  provideExpandedView,
  type BuilderMode,
  type ExpandablePanelId,
} from './dialogs/dialog-state.service';
export { ExpandedPanelDialog } from './dialogs/expanded-panel-dialog.component';
export { DialogOutlet, provideDialog, provideLazyDialog } from './dialogs/dialog-outlet';
export { ModalFrame } from './dialogs/modal-frame.component';
export { PanelCard } from './dialogs/panel-card.component';
export {
  NOT_AVAILABLE,
  SEPARATOR,
  type ActionPlace,
  type ActionTone,
  type AnyAppAction,
  type AppAction,
  type BarButton,
  type BarPlace,
  type Live,
  type MenuEntry,
  type MenuPlace,
  type Placement,
  type TabPlace,
} from './actions/action.types';
export { ActionRegistry, isBuilt, provideActions, type ActionSource } from './actions/action-registry.service';
export { provideFrameActions } from './actions/frame.actions';
export {
  detectMac,
  keepsDefault,
  shortcutDisplay,
  shortcutFor,
  type KeyContext,
  type KeyPress,
  type ShortcutAction,
} from './toolbar/shortcuts.logic';
export { TOOLBAR_ACCOUNT, type AccountOwner, type ToolbarAccount } from './toolbar/toolbar-account';
export { TOOLBAR_UPDATES, type ToolbarUpdates } from './toolbar/toolbar-updates';
export { signInAppearance } from './toolbar/sign-in-appearance';
export { Toolbar } from './toolbar/toolbar.component';
export { provideSidePanel, type SidePanelPane } from './sidebar/side-panels';
export { MAX_WIDTH, MIN_WIDTH, Sidebar, clampPanelWidth } from './sidebar/sidebar.component';
export { OPEN_DOCUMENTS, type OpenDocument, type OpenDocuments } from './document-tabs/open-documents';
export { DocumentTabs } from './document-tabs/document-tabs.component';
export { WindowCloseGuard } from './document-tabs/window-close.service';
export { INFO_POPOVER_HIDE_MS, InfoPopover } from './info-popover/info-popover.component';
