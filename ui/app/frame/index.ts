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
  type BuilderMode,
  type ExpandablePanelId,
} from './dialogs/dialog-state.service';
export { ExpandedPanelDialog } from './dialogs/expanded-panel-dialog.component';
export { PanelCard } from './dialogs/panel-card.component';
export { NOT_AVAILABLE, type ToolbarMenuItem } from './toolbar/menu';
export { detectMac, keepsDefault, shortcutDisplay, shortcutFor, type KeyContext, type KeyPress, type ShortcutAction } from './toolbar/shortcuts.logic';
export { Toolbar, signInAppearance } from './toolbar/toolbar.component';
export { SidePanelPane } from './sidebar/side-panel-pane.directive';
export { MAX_WIDTH, MIN_WIDTH, Sidebar, clampPanelWidth } from './sidebar/sidebar.component';
export { DocumentTabs } from './document-tabs/document-tabs.component';
