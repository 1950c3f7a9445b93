import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, PanelLayoutService, SettingsDialogService, ToastService } from '../../frame';
import { DesktopBridgeService } from '../../shell';
import { WorkflowService } from '../../workflow';
import { CLOUD_DIALOG_LINKS } from '../cloud-dialog/cloud-dialog-links';
import {
  PORTAL_BLOCKER_MESSAGES,
  PORTAL_RUN_ICONS,
  portalEmbedSnippet,
  portalHitsText,
  portalRunPreview,
  portalTrigger,
  type PortalFinding,
  type PortalRunStatus,
  type PortalToken,
} from '../portal.logic';
import { PortalService } from '../portal.service';

/** The Portal tab: whether the active workflow is live as a visitor page, its checks, access keys, embed and traffic. */
@Component({
  selector: 'app-portal-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe],
  templateUrl: './portal-panel.component.html',
  styleUrls: ['../../frame/section-controls.css', './portal-panel.component.css'],
})
export class PortalPanel {
  readonly portal = inject(PortalService);
  private readonly workflow = inject(WorkflowService);
  private readonly links = inject(CLOUD_DIALOG_LINKS);
  private readonly panels = inject(PanelLayoutService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly desktopBridge = inject(DesktopBridgeService);

  readonly keyName = signal('');
  readonly blockerMessage = computed(() => {
    const blocker = this.portal.blocker();
    return blocker ? PORTAL_BLOCKER_MESSAGES[blocker] : null;
  });
  readonly configBlocked = computed(() => {
    const blocker = this.portal.blocker();
    return blocker === 'no-provider' || blocker === 'no-worker-url';
  });
  readonly issues = computed<{ finding: PortalFinding; error: boolean }[]>(() => {
    const validation = this.portal.validation();
    if (!validation) return [];
    return [
      ...validation.errors.map((finding) => ({ finding, error: true })),
      ...validation.warnings.map((finding) => ({ finding, error: false })),
    ];
  });
  readonly embedSnippet = computed(() => {
    const record = this.portal.record();
    const url = this.portal.url();
    return record?.embedEnabled && url ? portalEmbedSnippet(url, record.slug, record.embedLabel) : null;
  });

  constructor() {
    // The record follows the active document: another workflow is read afresh, never shown with the last one's.
    effect(() => {
      const workflowId = this.portal.workflowId();
      untracked(() => {
        this.portal.clear();
        if (workflowId) void this.portal.refresh();
      });
    });
  }

  hitsLine(hits: number, lastHit: string | null): string {
    return portalHitsText(hits, lastHit ? new DatePipe('en-US').transform(lastHit, 'MMM d, HH:mm') : null);
  }

  runIcon(status: PortalRunStatus): string {
    return PORTAL_RUN_ICONS[status];
  }

  preview(input: string): string {
    return portalRunPreview(input);
  }

  reveal(finding: PortalFinding): void {
    if (!finding.nodeId) return;
    this.links.selectNode(finding.nodeId);
    this.panels.reveal('properties');
  }

  refresh(): void {
    void this.portal.refresh();
  }

  publish(): void {
    void this.portal.publish();
  }

  configure(): void {
    if (this.configBlocked()) {
      this.settingsDialog.open('cloud');
      return;
    }
    const trigger = portalTrigger(this.workflow.activeGraph());
    if (trigger) this.reveal({ code: 'configure', message: '', nodeId: trigger.id });
  }

  async openPortal(url: string): Promise<void> {
    try {
      await this.desktopBridge.openUrl(url);
    } catch {
      this.toast.error('Could not open the portal', url);
    }
  }

  async copy(text: string, summary: string, withDetail: boolean): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.toast.success(summary, withDetail ? text : undefined);
    } catch {
      this.toast.error('Could not copy', 'Select the text and copy it manually.');
    }
  }

  async mint(): Promise<void> {
    const label = this.keyName().trim() || 'Access key';
    await this.portal.mintToken(label);
    this.keyName.set('');
  }

  async revoke(token: PortalToken): Promise<void> {
    const yes = await this.confirm.confirm({
      title: 'Revoke this access key?',
      message: `Anything using "${token.label}" will stop working immediately. This cannot be undone.`,
      confirmLabel: 'Revoke',
      cancelLabel: 'Cancel',
      tone: 'danger',
    });
    if (yes) await this.portal.revokeToken(token.id);
  }

  async takeOffline(): Promise<void> {
    const yes = await this.confirm.confirm({
      title: 'Take this portal offline?',
      message: 'The address stops working straight away and becomes available for another workflow. Access keys are removed too.',
      confirmLabel: 'Take offline',
      cancelLabel: 'Cancel',
      tone: 'danger',
    });
    if (yes) await this.portal.unpublish();
  }
}
