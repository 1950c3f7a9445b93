import { CdkDropListGroup } from '@angular/cdk/drag-drop';
import { ChangeDetectionStrategy, Component, computed, effect, inject, untracked } from '@angular/core';
import { ProposalsService } from '../../assistant';
import { GraphCanvas, SelectionService } from '../../canvas';
import { CloudAccountService, CloudDeployService, WorkflowBackupService } from '../../cloud';
import { BottomTerminal, RunService, TerminalService } from '../../runs';
import {
  ConfirmDialog,
  DialogOutlet,
  DocumentTabs,
  PanelLayoutService,
  Sidebar,
  ThemeService,
  Toast,
  ToastService,
  Toolbar,
  VersionHistoryDialogService,
  WindowCloseGuard,
} from '../../frame';
import { DeployedNotificationsService, InboxService, OnboardingService, UpdateService } from '../../settings';
import { TelemetryService } from '../../settings/telemetry';
import { LibraryExportService, WorkflowService } from '../../workflow';
import { DesktopBridgeService } from '..';
import { followDeepLink, proposalOutcomeToast, type ProposalOutcome } from './root-hooks.logic';

/** The workspace: canvas, side panels, toolbar, document tabs, dialogs and the status bar. */
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [CdkDropListGroup, Sidebar, Toolbar, DocumentTabs, DialogOutlet, ConfirmDialog, Toast, GraphCanvas, BottomTerminal],
  templateUrl: './app-root.html',
  styleUrl: './app-root.css',
})
export class AppRoot {
  // Declaration order is creation order for services not yet created.
  readonly desktopBridge = inject(DesktopBridgeService);
  readonly workflow = inject(WorkflowService);
  readonly terminal = inject(TerminalService);
  readonly panels = inject(PanelLayoutService);
  readonly updates = inject(UpdateService);
  private readonly onboarding = inject(OnboardingService);
  private readonly telemetry = inject(TelemetryService);
  private readonly libraryExport = inject(LibraryExportService);
  private readonly workflowBackup = inject(WorkflowBackupService);
  private readonly notificationCentre = inject(InboxService);
  private readonly deployedNotifications = inject(DeployedNotificationsService);
  private readonly cloud = inject(CloudDeployService);
  private readonly runController = inject(RunService);
  private readonly zelkorCloud = inject(CloudAccountService);
  private readonly proposals = inject(ProposalsService);
  private readonly toast = inject(ToastService);
  private readonly versionHistory = inject(VersionHistoryDialogService);
  private readonly selection = inject(SelectionService);
  private readonly windowClose = inject(WindowCloseGuard);
  // The theme applies the stored mode to the page before the first render.
  private readonly theme = inject(ThemeService);

  readonly isDesktop = this.desktopBridge.isDesktop;
  readonly toolbarHeight = 44;
  readonly tabBarLeft = computed(() => (this.panels.collapsedLeft() || this.panels.leftTabs().length === 0 ? 0 : this.panels.leftWidth()));
  readonly tabBarRight = computed(() =>
    this.panels.collapsedRight() || this.panels.rightTabs().length === 0 ? 0 : this.panels.rightWidth(),
  );
  readonly phaseLabel = computed(() => {
    const phase = this.terminal.phase();
    return phase.charAt(0).toUpperCase() + phase.slice(1);
  });

  /** The download's share in whole per cent. */
  readonly updatePercent = computed(() => Math.round(this.updates.progress() * 100));

  /** Tooltip of the status bar's update button, by the first state that holds. */
  readonly updateBadgeTooltip = computed(() => {
    const version = this.updates.available()?.version;
    const pct = this.updatePercent();
    if (this.updates.readyToRestart()) return `Restart to install update${version ? ` v${version}` : ''}`;
    if (this.updates.downloading()) return `Downloading update${pct > 0 ? ` ${pct}%` : ''}`;
    return `Update v${version ?? ''} available - click to download`;
  });

  constructor() {
    this.updates.start();
    this.onboarding.maybeAutoOpen();
    this.telemetry.bootstrap();
    this.wireNotifications();
    this.runController.deployedRunLauncher = (input: string) => this.cloud.runDeployedActive(input);
    this.wireProposals();
    this.wireVersionHistory();
    this.windowClose.install();
  }

  wireNotifications(): void {
    this.notificationCentre.deepLinkHandler = (link) =>
      followDeepLink(link, {
        openWorkflow: (id) => this.workflow.openWorkflow(id),
        runsSide: () => this.runsPanelSide(),
        setActive: (side, tab) => this.panels.setActive(side, tab),
        expand: (side) => (side === 'left' ? this.panels.expandLeft() : this.panels.expandRight()),
        connect: (id) => void this.cloud.connect(id),
        focusRun: (id) => this.runController.focusRunId.set(id),
      });
    effect(() => {
      if (this.zelkorCloud.signedIn()) this.deployedNotifications.start();
      else this.deployedNotifications.stop();
    });
  }

  runsPanelSide(): 'left' | 'right' {
    return this.panels.tabs().find((tab) => tab.id === 'runs')?.side ?? 'left';
  }

  wireProposals(): void {
    this.workflow.proposeActive = () => this.cloud.pushWorkflow();
    this.cloud.specProposer = async (spec: unknown) => {
      const outcome = proposalOutcomeToast((await this.proposals.submit(spec)) as ProposalOutcome);
      this.toast.show({ severity: outcome.severity, summary: outcome.summary, detail: outcome.detail });
      return outcome.sent;
    };
  }

  /** The canvas's selection is dropped while the version history is over it, so no key acts on hidden nodes. */
  wireVersionHistory(): void {
    effect(() => {
      if (this.versionHistory.visible()) untracked(() => this.selection.clear());
    });
  }

  async onUpdateBadgeClick(): Promise<void> {
    await this.updates.updateNow();
  }
}
