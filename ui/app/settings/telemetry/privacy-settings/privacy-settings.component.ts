import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { ConfirmDialogService, InfoPopover, ToastService } from '../../../frame';
import { DesktopBridgeService } from '../../../shell';
import { PRIVACY_POLICY_URL } from '../..';
import { ENV_FIELDS, counterCountText, counterFamilies, counterNameCount, rollupPreview } from '../privacy.logic';
import { TelemetryService } from '../telemetry.service';

/** The Privacy page: the usage-counter switch, the install id, exactly what is collected, the next upload and the policy. */
@Component({
  selector: 'app-privacy-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [InfoPopover],
  templateUrl: './privacy-settings.component.html',
  styleUrl: './privacy-settings.component.css',
})
export class PrivacySettings {
  readonly telemetry = inject(TelemetryService);
  private readonly toast = inject(ToastService);
  private readonly confirmDialog = inject(ConfirmDialogService);
  private readonly desktopBridge = inject(DesktopBridgeService);

  readonly policyUrl = PRIVACY_POLICY_URL;
  readonly counterFamilies = counterFamilies();
  readonly counterNameCount = counterNameCount();
  readonly envFields = ENV_FIELDS;
  readonly counterCountText = counterCountText;
  readonly pendingOpen = signal(false);
  readonly preview = computed(() => rollupPreview(this.telemetry.pendingRollup()));

  onEnabledChange(value: unknown): void {
    this.telemetry.setEnabled(value === true);
  }

  async copyInstallId(): Promise<void> {
    const id = this.telemetry.installId();
    if (!id) return;
    try {
      await navigator.clipboard.writeText(id);
      this.toast.success('Copied', id);
    } catch {
      this.toast.error('Copy failed', 'The clipboard is unavailable in this context.');
    }
  }

  async resetInstallId(): Promise<void> {
    const confirmed = await this.confirmDialog.confirm({
      title: 'Reset install ID?',
      message:
        'A new random ID is generated. Everything counted so far, including anything waiting to upload, is discarded. Earlier uploads keep the old ID and cannot be linked to the new one.',
      confirmLabel: 'Reset ID',
      tone: 'danger',
    });
    if (confirmed) this.telemetry.resetInstallId();
  }

  togglePending(): void {
    this.pendingOpen.update((open) => !open);
  }

  async openPolicy(): Promise<void> {
    try {
      if (this.desktopBridge.isDesktop) await this.desktopBridge.openUrl(this.policyUrl);
      else window.open(this.policyUrl, '_blank', 'noopener,noreferrer');
    } catch {
      this.toast.error('Could not open the policy', this.policyUrl);
    }
  }

  checkedOf(event: Event): boolean {
    return (event.target as HTMLInputElement).checked;
  }
}
