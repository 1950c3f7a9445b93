import { Injectable, computed, effect, inject, signal, untracked } from '@angular/core';
import {
  CLOUD_PROVIDERS,
  hostTargetProfile,
  isCloudProviderId,
  portabilityFindings,
  type CapabilityFinding,
  type TargetProfile,
} from '../cloud';
import { ConnectionStore, type ConnectionSummary } from '../connections';
import { SettingsService } from '../settings';
import { DesktopBridgeService } from '../shell';
import { WorkflowService, type WorkflowGraph, type WorkflowSettings } from '../workflow';
import { LatestListRefresh, deployFindingsOf, nodeFindingsOf, withRemedy, type AnyFinding, type DeployFinding } from './logic';

/** What the portability check reads of the active workflow. */
export interface ValidationTarget {
  graph: WorkflowGraph;
  settings?: WorkflowSettings;
}

/**
 * The portability findings of the active workflow, kept current while it is edited: what this runtime cannot
 * run (local) and what the chosen cloud target cannot run on top of that (deploy, as warnings). The rules are
 * the portability check's; this only applies them to the two targets.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowValidationService {
  private readonly workflows = inject(WorkflowService);
  private readonly settings = inject(SettingsService);
  private readonly connections = inject(ConnectionStore);

  readonly activeHostCapabilities: TargetProfile = hostTargetProfile(inject(DesktopBridgeService).isDesktop);

  private readonly summaries = signal<readonly ConnectionSummary[]>([]);
  readonly connectionSummaries = this.summaries.asReadonly();
  // Each list reads the keychain once per secret: one at a time, and only the newest answer is kept.
  private readonly refresh = new LatestListRefresh<ConnectionSummary>(
    () => this.connections.list(),
    (list) => this.summaries.set(list),
  );

  readonly validationTarget = computed<ValidationTarget>(() => {
    const graph = this.workflows.graph();
    const settings = this.workflows.activeDoc()?.settings;
    return settings ? { graph, settings } : { graph };
  });

  readonly localFindings = computed<CapabilityFinding[]>(() =>
    portabilityFindings(this.validationTarget(), this.activeHostCapabilities, this.summaries()),
  );

  readonly deployCapabilities = computed<TargetProfile | null>(() => {
    const id = this.settings.cloudProvider();
    return isCloudProviderId(id) ? CLOUD_PROVIDERS[id].capabilities : null;
  });

  readonly deployFindings = computed<DeployFinding[]>(() => {
    const target = this.validationTarget();
    const summaries = this.summaries();
    return deployFindingsOf(
      (profile) => portabilityFindings(target, profile, summaries),
      this.activeHostCapabilities,
      this.deployCapabilities(),
      this.localFindings(),
      target.graph,
    );
  });

  readonly findings = computed<AnyFinding[]>(() => [...this.localFindings(), ...this.deployFindings()]);

  constructor() {
    effect(() => {
      this.workflows.graph();
      untracked(() => this.refresh.request());
    });
  }

  /** Reads the connection list again (the inspector asks whenever a node with a connection field is shown). */
  refreshConnections(): void {
    this.refresh.request();
  }

  withRemedy(finding: CapabilityFinding): string {
    return withRemedy(finding, this.workflows.graph());
  }

  /** One node's local findings, then its deploy ones. */
  nodeFindings(nodeId: string): AnyFinding[] {
    return nodeFindingsOf(this.localFindings(), this.deployFindings(), nodeId);
  }
}
