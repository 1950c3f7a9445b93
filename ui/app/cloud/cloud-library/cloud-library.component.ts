import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { WorkflowService } from '../../workflow';
import { CapabilityService } from '../capability.service';
import { CloudAccountService } from '../cloud-account.service';
import type { Deployment } from '../deployments.logic';
import { DeploymentsService } from '../deployments.service';

/** The organisation's deployed workflows, for accounts below the builder level: each opens as deployed. */
@Component({
  selector: 'app-cloud-library',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe],
  templateUrl: './cloud-library.component.html',
  styleUrls: ['../../frame/section-controls.css', './cloud-library.component.css'],
})
export class CloudLibrary {
  readonly deployments = inject(DeploymentsService);
  private readonly account = inject(CloudAccountService);
  private readonly capability = inject(CapabilityService);
  private readonly workflow = inject(WorkflowService);

  readonly attempted = signal(false);
  readonly opening = signal<string | null>(null);
  readonly rows = this.deployments.deployments;
  readonly showEmpty = computed(
    () =>
      this.attempted() &&
      this.deployments.loaded() &&
      !this.deployments.loading() &&
      this.deployments.error() === null &&
      this.rows().length === 0,
  );

  constructor() {
    effect(() => {
      if (!this.account.signedIn() || this.attempted()) return;
      untracked(() => this.refresh());
    });
  }

  refresh(): void {
    this.attempted.set(true);
    void this.deployments.refresh();
  }

  busy(row: Deployment): boolean {
    return this.opening() === row.workflowId;
  }

  async open(row: Deployment): Promise<void> {
    if (this.opening() !== null) return;
    this.opening.set(row.workflowId);
    try {
      const spec = await this.deployments.readDeployedSpec(row.workflowId);
      if (!spec) return;
      const mode = this.capability.can('edit.prompt') && !this.capability.can('deploy.push') ? 'propose' : 'read-only';
      this.workflow.openDeployedSpec(spec, mode);
    } finally {
      this.opening.set(null);
    }
  }
}
