import { Injectable, inject } from '@angular/core';
import { ConfirmDialogService, ToastService } from '../frame';
import { DesktopBridgeService, HOSTED_SIGN_IN } from '../shell';
import { discardQuestion } from './access-levels.logic';
import { ActiveOwnerService } from './active-owner.service';
import { CloudAccountService } from './cloud-account.service';
import { OwnerWorkspaceService } from './owner-workspace.service';

export type { OwnerEntry } from './access-levels.logic';

/** Switches the active owner and reloads everything that belongs to it; the toolbar's owner menu calls it. */
@Injectable({ providedIn: 'root' })
export class OwnerSwitchService {
  readonly available: boolean = true;
  private readonly activeOwner = inject(ActiveOwnerService);
  private readonly ownerWorkspace = inject(OwnerWorkspaceService);
  private readonly account = inject(CloudAccountService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly hosted = inject(HOSTED_SIGN_IN);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private running = false;

  readonly owners = this.activeOwner.owners;
  readonly canSwitch = this.activeOwner.canSwitch;
  readonly activeOwner$ = this.activeOwner.activeOwner;

  /** True when switched; false while another switch runs, for the active or an unknown owner, or when declined. */
  async switchTo(orgId: string | null): Promise<boolean> {
    if (this.running || orgId === this.activeOwner.activeOrgId()) return false;
    // An owner that is not in the list is refused before anything is closed.
    if (!this.activeOwner.isKnown(orgId)) return false;
    this.running = true;
    try {
      const unsaved = this.ownerWorkspace.unsavedNames();
      if (unsaved.length > 0) {
        const discard = await this.confirm.confirm({
          title: 'Discard unsaved changes?',
          message: discardQuestion(unsaved),
          confirmLabel: 'Discard and switch',
          cancelLabel: 'Keep editing',
          tone: 'danger',
        });
        if (!discard) return false;
      }
      this.ownerWorkspace.closeAll();
      if (!this.activeOwner.setActiveOrg(orgId)) return false;
      if (!this.desktopBridge.isDesktop && this.hosted.hasSession()) {
        try {
          await this.hosted.setActiveOrganization(orgId);
        } catch {
          this.toast.warning(
            'Switched, with one thing outstanding',
            'Your sign-in session could not be told about the change. Everything in this session uses the account you picked; sign in again if something looks wrong.',
          );
        }
      }
      await this.ownerWorkspace.reloadForOwner();
      await this.account.refresh();
      return true;
    } finally {
      this.running = false;
    }
  }
}
