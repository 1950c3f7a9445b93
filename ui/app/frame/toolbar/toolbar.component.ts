import { NgComponentOutlet, NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject } from '@angular/core';
import { DesktopBridgeService, HOSTED_SIGN_IN } from '../../shell';
import { ActionRegistry } from '../actions/action-registry.service';
import { NOT_AVAILABLE, type AppAction } from '../actions/action.types';
import { THEME_MODE_BY_ID } from '../theme/theme.logic';
import { ThemeService } from '../theme/theme.service';
import { SUCCESS_TOAST_LIFE_MS, ToastService } from '../toast/toast.service';
import { AccountArea } from './account-area.component';
import { MenuBar } from './menu-bar.component';
import { keepsDefault, shortcutFor } from './shortcuts.logic';
import { signInAppearance } from './sign-in-appearance';
import { ToolbarPopups } from './toolbar-popups';
import { TOOLBAR_UPDATES } from './toolbar-updates';

function labelOf(label: AppAction['label']): string {
  return typeof label === 'function' ? label() : label;
}

function isTextField(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/**
 * The bar across the top: the menus, the run controls, the features' buttons and the account, all drawn from the
 * action registry; and the global shortcuts, which run the registry's actions.
 */
@Component({
  selector: 'app-toolbar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, NgTemplateOutlet, MenuBar, AccountArea],
  providers: [ToolbarPopups],
  host: {
    class: 'zelkor-toolbar',
    '(document:keydown)': 'onKeyDown($event)',
    '(document:pointerdown)': 'onDocumentPointerDown($event)',
  },
  templateUrl: './toolbar.component.html',
  styleUrls: ['./toolbar-button.css', './toolbar.component.css'],
})
export class Toolbar {
  private readonly host = inject(ElementRef<HTMLElement>);
  private readonly actions = inject(ActionRegistry);
  private readonly popups = inject(ToolbarPopups);
  private readonly theme = inject(ThemeService);
  private readonly toast = inject(ToastService);
  private readonly signInClient = inject(HOSTED_SIGN_IN);
  readonly updates = inject(TOOLBAR_UPDATES);
  readonly isDesktop = inject(DesktopBridgeService).isDesktop;

  readonly runControls = computed(() => this.actions.bar('run-controls'));
  readonly endButtons = computed(() => this.actions.bar('toolbar-end'));
  readonly updateTooltip = computed(() => {
    const version = this.updates.available()?.version;
    if (this.updates.downloading()) {
      const pct = Math.round(this.updates.progress() * 100);
      return `Downloading update${pct > 0 ? ` ${pct}%` : ''}…`;
    }
    if (this.updates.readyToRestart()) return `Restart to update${version ? ` to v${version}` : ''}`;
    return version ? `Update to v${version} and restart` : 'Update and restart';
  });

  constructor() {
    effect(() => {
      const mode = THEME_MODE_BY_ID[this.theme.mode()] ?? THEME_MODE_BY_ID.dark;
      this.signInClient.setAppearance(signInAppearance(mode.dark, mode.swatch));
    });
  }

  updateNow(): void {
    void this.updates.updateNow();
  }

  onKeyDown(event: KeyboardEvent): void {
    const selection = typeof document === 'undefined' ? null : document.getSelection();
    const typing = isTextField(event.target) || (!!selection && selection.toString().trim() !== '');
    const dialogOpen = typeof document !== 'undefined' && document.querySelector('[role="dialog"]') !== null;
    const key = shortcutFor(event, { typing, dialogOpen });
    const action = key ? this.actions.forKey(key) : null;
    if (!key || !action) return;
    if (!keepsDefault(key)) event.preventDefault();
    // The key of an entry whose feature is not built says so, as the entry does, instead of running a stub.
    if (action.available === false) {
      this.toast.show({ summary: labelOf(action.label), detail: NOT_AVAILABLE, severity: 'warning', life: SUCCESS_TOAST_LIFE_MS });
      return;
    }
    void action.run?.();
  }

  onDocumentPointerDown(event: PointerEvent): void {
    if (!this.popups.anyOpen()) return;
    const target = event.target as Node | null;
    if (target && (this.host.nativeElement as HTMLElement).contains(target)) return;
    this.popups.closeAll();
  }
}
