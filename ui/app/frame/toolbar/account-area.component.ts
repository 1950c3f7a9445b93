import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { NOT_AVAILABLE, type MenuEntry } from '../actions/action.types';
import { SettingsDialogService } from '../dialogs/dialog-state.service';
import { MenuPanel } from './menu-panel.component';
import { TOOLBAR_ACCOUNT, type ToolbarAccount } from './toolbar-account';
import { ToolbarPopups } from './toolbar-popups';

/** The end of the toolbar: the account switcher, and the signed-in avatar with its menu or the Sign in button. */
@Component({
  selector: 'app-account-area',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [MenuPanel],
  templateUrl: './account-area.component.html',
  styleUrls: ['./toolbar-button.css', './account-area.component.css'],
})
export class AccountArea {
  private readonly settingsDialog = inject(SettingsDialogService);
  readonly popups = inject(ToolbarPopups);
  readonly account: ToolbarAccount | null = inject(TOOLBAR_ACCOUNT, { optional: true });

  readonly signInTitle = computed(() => (this.account?.available ? 'Sign in' : NOT_AVAILABLE));
  readonly avatarFailed = signal(false);
  readonly accountTooltip = computed(() => {
    const email = this.account?.email();
    return email ? `Signed in as ${email}` : 'Your Zelkor account';
  });
  readonly accountAvatar = computed(() => (this.avatarFailed() ? null : (this.account?.avatarUrl() ?? null)));
  readonly accountInitial = computed(() => {
    const email = this.account?.email()?.trim();
    return email ? email[0].toUpperCase() : 'Z';
  });
  readonly ownerTooltip = computed(() => `Working in ${this.account?.activeOwner()?.label ?? ''}. Click to switch account.`);
  readonly ownerMenu = computed<MenuEntry[]>(() => {
    const account = this.account;
    if (!account) return [];
    const active = account.activeOwner()?.orgId ?? null;
    return account.owners().map((owner) => ({
      label: owner.label,
      icon: owner.orgId === null ? 'ti ti-user' : 'ti ti-building',
      styleClass: owner.orgId === active ? 'zelkor-toolbar__owner-item--active' : '',
      run: () => account.switchOwner(owner.orgId),
    }));
  });
  readonly accountMenu = computed<MenuEntry[]>(() => {
    const account = this.account;
    if (!account) return [];
    const email = account.email();
    return [
      ...(email ? [{ label: email, disabled: true }] : []),
      { label: 'Account settings', icon: 'ti ti-user-circle', run: () => this.settingsDialog.open('cloud') },
      { label: 'Sign out', icon: 'ti ti-logout', run: () => account.signOut() },
    ];
  });

  onAvatarError(): void {
    this.avatarFailed.set(true);
  }
}
