import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, signal } from '@angular/core';
import { ProposalsService } from '../../assistant';
import { CanvasStateService, ClipboardService, HistoryService, SelectionService } from '../../canvas';
import { CloudAccountService, CloudDeployService, OwnerSwitchService, PortalService } from '../../cloud';
import { RunService, TerminalService } from '../../engine';
import { SettingsService } from '../../settings';
import { DesktopBridgeService, HOSTED_SIGN_IN, PreferenceStore, UpdateService, hostErrorText } from '../../shell';
import { WorkflowImportService, WorkflowService, WorkflowVersionService } from '../../workflow';
import { CloudDialogService, CommandPaletteService, PanelExpandService, SettingsDialogService, VersionHistoryDialogService, isPanelId } from '../dialogs/dialog-state.service';
import { PanelLayoutService } from '../panels/panel-layout.service';
import { sideSequence, type PanelSide } from '../panels/panel-layout.logic';
import { THEME_MODE_BY_ID } from '../theme/theme.logic';
import { ThemeService } from '../theme/theme.service';
import { ToastService } from '../toast/toast.service';
import { NOT_AVAILABLE, SEPARATOR, type ToolbarMenuItem } from './menu';
import { detectMac, keepsDefault, shortcutDisplay, shortcutFor, type ShortcutAction } from './shortcuts.logic';

const isAvailable = (service: object): boolean => (service as { available?: boolean }).available !== false;

function isTextField(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/** The bar across the top: menus, run controls, cloud and account buttons, and the global shortcuts. */
@Component({
  selector: 'app-toolbar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet],
  host: {
    class: 'zelkor-toolbar',
    '(document:keydown)': 'onKeyDown($event)',
    '(document:pointerdown)': 'onDocumentPointerDown($event)',
  },
  templateUrl: './toolbar.component.html',
  styleUrl: './toolbar.component.css',
})
export class Toolbar {
  private readonly host = inject(ElementRef<HTMLElement>);
  readonly desktopBridge = inject(DesktopBridgeService);
  readonly workflow = inject(WorkflowService);
  private readonly importer = inject(WorkflowImportService);
  private readonly versions = inject(WorkflowVersionService);
  readonly canvas = inject(CanvasStateService);
  private readonly clipboard = inject(ClipboardService);
  private readonly history = inject(HistoryService);
  private readonly selection = inject(SelectionService);
  readonly runs = inject(RunService);
  readonly terminal = inject(TerminalService);
  readonly panels = inject(PanelLayoutService);
  private readonly expand = inject(PanelExpandService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly cloudDialog = inject(CloudDialogService);
  private readonly palette = inject(CommandPaletteService);
  private readonly versionHistory = inject(VersionHistoryDialogService);
  readonly cloud = inject(CloudDeployService);
  readonly account = inject(CloudAccountService);
  readonly owners = inject(OwnerSwitchService);
  readonly portal = inject(PortalService);
  private readonly proposals = inject(ProposalsService);
  readonly updates = inject(UpdateService);
  private readonly settings = inject(SettingsService);
  private readonly preferences = inject(PreferenceStore);
  private readonly toast = inject(ToastService);
  private readonly theme = inject(ThemeService);
  readonly signInClient = inject(HOSTED_SIGN_IN);

  readonly isDesktop = this.desktopBridge.isDesktop;
  readonly isMac = detectMac(
    typeof navigator === 'undefined' ? '' : navigator.platform,
    typeof navigator === 'undefined' ? '' : navigator.userAgent,
  );
  readonly avatarFailed = signal(false);
  /** The root menu that is open, by label. */
  readonly openMenu = signal<string | null>(null);
  /** Which pop-up of the right group is open. */
  readonly openPopup = signal<'owner' | 'account' | null>(null);

  // Which neighbours are built; their entries are disabled with "Not available yet" until then.
  readonly storeReady = isAvailable(this.workflow);
  readonly runsReady = isAvailable(this.runs);
  readonly canvasReady = isAvailable(this.canvas) && isAvailable(this.selection);
  readonly editReady = isAvailable(this.history) && isAvailable(this.clipboard);
  readonly consoleReady = isAvailable(this.terminal);
  readonly cloudReady = isAvailable(this.cloud) && isAvailable(this.account);
  readonly assistantReady = isAvailable(this.proposals);
  // The settings window itself is not built yet (only its dialog state is).
  readonly settingsReady = false;

  readonly running = computed(() => this.runs.running());
  readonly paused = computed(() => this.runs.paused());
  readonly canReset = computed(() => this.runs.canReset());

  readonly cloudDeployed = computed(() => {
    const id = this.workflow.activeDoc()?.workflowId ?? null;
    if (!id) return false;
    const status = this.cloud.deployedStatusFor(id);
    return status ? status.hasWorkflow : this.versions.deployedWorkflowIds().has(id);
  });
  readonly cloudTooltip = computed(() =>
    !this.cloudReady
      ? NOT_AVAILABLE
      : this.cloud.connected()
        ? 'Cloud monitor connected'
        : this.cloudDeployed()
          ? 'Workflow is deployed to the cloud'
          : 'Cloud deploy & monitor',
  );
  readonly gridSnapTooltip = computed(() =>
    !this.canvasReady ? NOT_AVAILABLE : this.canvas.gridSnap() ? 'Disable grid snapping' : 'Enable grid snapping',
  );
  readonly updateTooltip = computed(() => {
    const version = this.updates.version();
    if (this.updates.downloading()) {
      const pct = Math.round(this.updates.progress());
      return `Downloading update${pct > 0 ? ` ${pct}%` : ''}…`;
    }
    if (this.updates.readyToRestart()) return `Restart to update${version ? ` to v${version}` : ''}`;
    return version ? `Update to v${version} and restart` : 'Update and restart';
  });
  readonly accountTooltip = computed(() => {
    const email = this.account.email();
    return email ? `Signed in as ${email}` : 'Your Zelkor account';
  });
  readonly accountAvatar = computed(() => (this.avatarFailed() ? null : this.account.avatarUrl()));
  readonly accountInitial = computed(() => {
    const email = this.account.email()?.trim();
    return email ? email[0].toUpperCase() : 'Z';
  });
  readonly ownerTooltip = computed(() => `Working in ${this.owners.activeOwner$()?.label ?? ''}. Click to switch account.`);
  readonly ownerMenu = computed<ToolbarMenuItem[]>(() =>
    this.owners.owners().map((owner) => ({
      label: owner.label,
      icon: owner.orgId === null ? 'ti ti-user' : 'ti ti-building',
      styleClass: owner.orgId === (this.owners.activeOwner$()?.orgId ?? null) ? 'zelkor-toolbar__owner-item--active' : '',
      command: () => void this.owners.switchTo(owner.orgId),
    })),
  );
  readonly accountMenu = computed<ToolbarMenuItem[]>(() => {
    const email = this.account.email();
    return [
      ...(email ? [{ label: email, disabled: true }] : []),
      { label: 'Account settings', icon: 'ti ti-user-circle', command: () => this.settingsDialog.open('cloud') },
      { label: 'Sign out', icon: 'ti ti-logout', command: () => void this.account.signOut() },
    ];
  });

  readonly menuItems = computed<ToolbarMenuItem[]>(() => [
    { brand: true },
    { label: 'File', items: this.fileMenu() },
    { label: 'Edit', items: this.editMenu() },
    { label: 'Selection', items: this.selectionMenu() },
    { label: 'Arrange', items: this.arrangeMenu() },
    { label: 'View', items: this.viewMenu() },
    { label: 'Window', items: this.windowMenu() },
  ]);

  constructor() {
    effect(() => {
      const mode = THEME_MODE_BY_ID[this.theme.mode()] ?? THEME_MODE_BY_ID.dark;
      this.signInClient.setAppearance(signInAppearance(mode.dark, mode.swatch));
    });
  }

  shortcut(text: string): { commandIcon: boolean; text: string } {
    return shortcutDisplay(text, this.isMac);
  }

  // Menus

  private fileMenu(): ToolbarMenuItem[] {
    const library = this.workflow.library();
    const workflowId = this.workflow.activeDoc()?.workflowId ?? null;
    const na = (ready: boolean) => (ready ? {} : { disabled: true, title: NOT_AVAILABLE });
    return [
      { label: 'New Workflow', icon: 'ti ti-plus', shortcut: 'Ctrl+N', command: () => this.workflow.newWorkflow() },
      {
        label: 'Open Workflow',
        icon: 'ti ti-folder-open',
        ...na(this.storeReady),
        items: library.length
          ? library.map((spec) => ({ label: spec.name, icon: 'ti ti-topology-star-3', command: () => this.workflow.openWorkflow(spec.id) }))
          : [{ label: 'No Saved Workflows', disabled: true }],
      },
      SEPARATOR,
      { label: 'Build with AI', icon: 'ti ti-sparkles', shortcut: 'Ctrl+P', ...na(this.assistantReady), command: () => this.palette.open() },
      SEPARATOR,
      { label: 'Save', icon: 'ti ti-device-floppy', shortcut: 'Ctrl+S', ...na(this.storeReady), command: () => void this.saveWorkflow() },
      {
        label: 'Version History',
        icon: 'ti ti-history',
        ...(this.storeReady ? { disabled: workflowId === null } : na(false)),
        command: () => workflowId && this.versionHistory.open(workflowId),
      },
      SEPARATOR,
      {
        label: 'Preferences',
        icon: 'ti ti-adjustments',
        items: [
          { label: 'Settings', icon: 'ti ti-settings', shortcut: 'Ctrl+,', ...na(this.settingsReady), command: () => this.settingsDialog.open() },
          this.account.signedIn()
            ? { label: 'Account', icon: 'ti ti-user-circle', command: () => this.openAccount() }
            : { label: 'Sign-in', icon: 'ti ti-login', ...na(this.cloudReady), command: () => void this.openSignIn() },
        ],
      },
      SEPARATOR,
      { label: 'Import', icon: 'ti ti-file-import', command: () => void this.importWorkflow() },
      { label: 'Export', icon: 'ti ti-file-export', command: () => void this.exportWorkflow() },
    ];
  }

  private editMenu(): ToolbarMenuItem[] {
    const na = this.editReady ? {} : { disabled: true, title: NOT_AVAILABLE };
    return [
      { label: 'Undo', icon: 'ti ti-arrow-back-up', shortcut: 'Ctrl+Z', disabled: !this.history.canUndo(), ...na, command: () => this.history.undo() },
      { label: 'Redo', icon: 'ti ti-arrow-forward-up', shortcut: 'Ctrl+Y', disabled: !this.history.canRedo(), ...na, command: () => this.history.redo() },
      SEPARATOR,
      { label: 'Cut', icon: 'ti ti-cut', shortcut: 'Ctrl+X', ...na, command: () => this.clipboard.cut() },
      { label: 'Copy', icon: 'ti ti-copy', shortcut: 'Ctrl+C', ...na, command: () => this.clipboard.copy() },
      { label: 'Paste', icon: 'ti ti-clipboard', shortcut: 'Ctrl+V', disabled: !this.clipboard.hasContent(), ...na, command: () => this.clipboard.paste() },
    ];
  }

  private selectionMenu(): ToolbarMenuItem[] {
    const na = this.canvasReady ? {} : { disabled: true, title: NOT_AVAILABLE };
    return [
      { label: 'Select All', icon: 'ti ti-select-all', shortcut: 'Ctrl+A', ...na, command: () => this.selection.selectAll() },
      { label: 'Deselect', icon: 'ti ti-deselect', shortcut: 'Esc', ...na, command: () => this.selection.deselect() },
    ];
  }

  private arrangeMenu(): ToolbarMenuItem[] {
    const na = this.canvasReady ? {} : { disabled: true, title: NOT_AVAILABLE };
    return [
      { label: 'Auto-arrange Nodes', icon: 'ti ti-layout-distribute-horizontal', shortcut: 'Ctrl+Shift+L', ...na, command: () => this.selection.arrangeNodes() },
      SEPARATOR,
      { label: 'Fit to Screen', icon: 'ti ti-maximize', shortcut: 'Ctrl+Shift+F', ...na, command: () => this.canvas.zoomCommand.set('fit') },
    ];
  }

  private viewMenu(): ToolbarMenuItem[] {
    const na = this.canvasReady ? {} : { disabled: true, title: NOT_AVAILABLE };
    const rightActive = this.panels.activeRight();
    return [
      { label: 'Zoom In', icon: 'ti ti-zoom-in', shortcut: 'Ctrl+=', ...na, command: () => this.canvas.zoomCommand.set('in') },
      { label: 'Zoom Out', icon: 'ti ti-zoom-out', shortcut: 'Ctrl+-', ...na, command: () => this.canvas.zoomCommand.set('out') },
      { label: 'Reset Zoom', icon: 'ti ti-zoom-reset', shortcut: 'Ctrl+0', ...na, command: () => this.canvas.zoomCommand.set('reset') },
      { label: 'Fit to Screen', icon: 'ti ti-maximize', shortcut: 'Ctrl+Shift+F', ...na, command: () => this.canvas.zoomCommand.set('fit') },
      SEPARATOR,
      { label: 'Toggle Grid', icon: 'ti ti-grid-4x4', shortcut: 'Ctrl+G', ...na, command: () => this.canvas.gridVisible.update((v) => !v) },
      {
        label: this.canvas.gridSnap() ? 'Disable Grid Snapping' : 'Enable Grid Snapping',
        icon: 'ti ti-magnet',
        shortcut: 'Alt+G',
        ...na,
        command: () => this.toggleGridSnap(),
      },
      SEPARATOR,
      {
        label: this.canvas.minimapVisible() ? 'Hide Minimap' : 'Show Minimap',
        icon: 'ti ti-map',
        ...na,
        command: () => this.canvas.minimapVisible.update((v) => !v),
      },
      SEPARATOR,
      {
        label: 'Panels',
        icon: 'ti ti-layout-sidebar',
        items: [
          { label: 'Toggle Left', icon: 'ti ti-layout-sidebar-left-collapse', shortcut: 'Ctrl+B', command: () => this.toggleSide('left') },
          { label: 'Toggle Right', icon: 'ti ti-layout-sidebar-right-collapse', shortcut: 'Ctrl+Shift+B', command: () => this.toggleSide('right') },
          SEPARATOR,
          {
            label: 'Expand Active Panel',
            icon: 'ti ti-arrows-maximize',
            shortcut: 'Ctrl+Shift+E',
            disabled: !isPanelId(rightActive),
            command: () => this.expandActivePanel(),
          },
          SEPARATOR,
          { label: 'Collapse Both Panels', icon: 'ti ti-arrows-minimize', command: () => this.panels.collapseAll() },
          { label: 'Expand Both Panels', icon: 'ti ti-arrows-maximize', command: () => this.panels.expandAll() },
          SEPARATOR,
          { label: 'Reset Panel Layout', icon: 'ti ti-refresh', command: () => this.panels.resetPanels() },
        ],
      },
      SEPARATOR,
      {
        label: this.terminal.collapsed() ? 'Show Console' : 'Hide Console',
        icon: 'ti ti-terminal-2',
        shortcut: 'Ctrl+`',
        ...(this.consoleReady ? {} : { disabled: true, title: NOT_AVAILABLE }),
        command: () => this.terminal.toggle(),
      },
    ];
  }

  private windowMenu(): ToolbarMenuItem[] {
    const allowed = this.panels.allowedTabs();
    const entries = (side: PanelSide): ToolbarMenuItem[] =>
      sideSequence(allowed, side).map((tab) => ({
        label: tab.label,
        icon: tab.visible ? 'ti ti-check text-green-500' : tab.icon,
        disabled: tab.visible && !this.panels.canHide(tab.id),
        command: () => {
          if (tab.visible) {
            this.panels.hideTab(tab.id);
          } else {
            this.panels.showTab(tab.id);
            this.panels.setActive(tab.side, tab.id);
            if (tab.side === 'left') this.panels.expandLeft();
            else this.panels.expandRight();
          }
        },
      }));
    return [
      ...entries('left'),
      SEPARATOR,
      ...entries('right'),
      SEPARATOR,
      { label: 'Reset Panel Layout', icon: 'ti ti-refresh', command: () => this.panels.resetPanels() },
    ];
  }

  // Menu bar behaviour

  toggleMenu(label: string): void {
    this.openPopup.set(null);
    this.openMenu.update((open) => (open === label ? null : label));
  }

  hoverMenu(label: string): void {
    if (this.openMenu() !== null) this.openMenu.set(label);
  }

  runItem(item: ToolbarMenuItem): void {
    if (item.disabled || item.items || item.separator) return;
    this.openMenu.set(null);
    this.openPopup.set(null);
    item.command?.();
  }

  togglePopup(which: 'owner' | 'account'): void {
    this.openMenu.set(null);
    this.openPopup.update((open) => (open === which ? null : which));
  }

  onDocumentPointerDown(event: PointerEvent): void {
    if (this.openMenu() === null && this.openPopup() === null) return;
    const target = event.target as Node | null;
    if (target && (this.host.nativeElement as HTMLElement).contains(target)) return;
    this.openMenu.set(null);
    this.openPopup.set(null);
  }

  // Operations

  toggleRun(): void {
    if (this.runs.running()) this.runs.stop();
    else this.runs.start();
  }
  pauseRun(): void {
    this.runs.pauseOrResume();
  }
  stepRun(): void {
    this.runs.step();
  }
  resetRun(): void {
    this.runs.reset();
  }

  openCloud(): void {
    const provider = this.settings.cloudProvider();
    const workerUrl = loadWorkerUrl(this.preferences);
    const needsSettings =
      provider === null || (provider === 'cloudflare' && !workerUrl) || (provider === 'zelkor' && !this.account.signedIn());
    if (needsSettings) this.settingsDialog.open('cloud');
    else this.cloudDialog.open();
  }

  expandActivePanel(): void {
    if (this.expand.anyOpen()) {
      this.expand.close();
      return;
    }
    const active = this.panels.activeRight();
    if (isPanelId(active)) this.expand.open(active);
  }

  openPortal(): void {
    this.panels.expandRight();
    this.panels.setActive('right', 'portal');
  }

  toggleGridSnap(): void {
    this.canvas.gridSnap.update((v) => !v);
  }

  toggleSide(side: PanelSide): void {
    if (side === 'left') this.panels.collapsedLeft.update((v) => !v);
    else this.panels.collapsedRight.update((v) => !v);
  }

  async saveWorkflow(): Promise<void> {
    const saved = await this.workflow.saveActive();
    if (saved) this.toast.success(`Workflow \u201c${saved.name}\u201d saved`);
  }

  async exportWorkflow(): Promise<void> {
    const spec = this.workflow.exportActiveSpec();
    if (!spec) return;
    try {
      const path = await this.desktopBridge.saveWorkflowFileDialog(spec);
      if (path) this.toast.success('Workflow exported', path);
    } catch (error) {
      this.toast.error('Export failed', hostErrorText(error));
    }
  }

  importWorkflow(): Promise<void> {
    return this.importer.importFile();
  }

  async openSignIn(): Promise<void> {
    try {
      if (this.isDesktop) await this.account.signIn();
      else await this.signInClient.signIn();
    } catch (error) {
      this.toast.warning('Sign-in is not available', hostErrorText(error));
    }
  }

  openAccount(): void {
    if (!this.signInClient.user()) this.settingsDialog.open('cloud');
    else this.signInClient.openUserProfile();
  }

  updateNow(): void {
    void this.updates.updateNow();
  }

  onAvatarError(): void {
    this.avatarFailed.set(true);
  }

  onKeyDown(event: KeyboardEvent): void {
    const selection = typeof document === 'undefined' ? null : document.getSelection();
    const typing = isTextField(event.target) || (!!selection && selection.toString().trim() !== '');
    const dialogOpen = typeof document !== 'undefined' && document.querySelector('[role="dialog"]') !== null;
    const action = shortcutFor(event, { typing, dialogOpen });
    if (!action) return;
    if (!keepsDefault(action)) event.preventDefault();
    this.perform(action);
  }

  perform(action: ShortcutAction): void {
    switch (action) {
      case 'stop':
        return this.runs.stop();
      case 'runOrResume':
        if (this.runs.paused()) this.runs.pauseOrResume();
        else if (!this.runs.running()) this.runs.start();
        return;
      case 'pauseOrResume':
        return this.runs.pauseOrResume();
      case 'step':
        return this.runs.step();
      case 'save':
        return void this.saveWorkflow();
      case 'newWorkflow':
        return this.workflow.newWorkflow();
      case 'togglePalette':
        return this.palette.toggle();
      case 'undo':
        return this.history.undo();
      case 'redo':
        return this.history.redo();
      case 'cut':
        return this.clipboard.cut();
      case 'copy':
        return this.clipboard.copy();
      case 'paste':
        return this.clipboard.paste();
      case 'selectAll':
        return this.selection.selectAll();
      case 'deselect':
        return this.selection.deselect();
      case 'zoomIn':
        return this.canvas.zoomCommand.set('in');
      case 'zoomOut':
        return this.canvas.zoomCommand.set('out');
      case 'zoomReset':
        return this.canvas.zoomCommand.set('reset');
      case 'zoomFit':
        return this.canvas.zoomCommand.set('fit');
      case 'arrange':
        return this.selection.arrangeNodes();
      case 'toggleLeft':
        return this.toggleSide('left');
      case 'toggleRight':
        return this.toggleSide('right');
      case 'expandPanel':
        return this.expandActivePanel();
      case 'toggleConsole':
        return this.terminal.toggle();
      case 'openSettings':
        return this.settingsDialog.open();
      case 'toggleGrid':
        return this.canvas.gridVisible.update((v) => !v);
      case 'toggleGridSnap':
        return this.toggleGridSnap();
      default: {
        const unreachable: never = action;
        return unreachable;
      }
    }
  }
}

function loadWorkerUrl(preferences: PreferenceStore): string {
  return preferences.load('cloudWorkerUrl', '', (v): v is string => typeof v === 'string').trim();
}

/** The hosted sign-in widgets' colours for a theme mode. */
export function signInAppearance(dark: boolean, swatch: { panel: string; canvas: string; text: string }) {
  const hover = dark ? 'rgba(255,255,255,0.06)' : 'rgba(0,0,0,0.04)';
  const border = dark ? 'rgba(255,255,255,0.08)' : 'rgba(0,0,0,0.10)';
  return {
    dark,
    variables: {
      colorBackground: dark ? swatch.panel : '#ffffff',
      colorHoverBackground: hover,
      colorInputBackground: dark ? swatch.canvas : '#f7f8fa',
      colorInputText: swatch.text,
      colorText: swatch.text,
      colorTextSecondary: dark ? 'rgba(230,230,230,0.6)' : 'rgba(26,26,26,0.6)',
      colorBorder: border,
      colorPrimary: dark ? '#878fa3' : '#67708a',
      colorTextOnPrimary: '#ffffff',
      borderRadius: '0.5rem',
      fontFamily: 'ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
    },
    ...(dark
      ? {
          elements: {
            socialButtons: { background: swatch.canvas, borderColor: border, color: swatch.text, hoverBackground: hover },
            userButtonPopoverActions: { color: swatch.text, hoverBackground: hover },
          },
        }
      : {}),
  };
}
