import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { Select } from 'primeng/select';
import { ToastService } from '../frame';
import { ERROR_PORT_NAME, WorkflowService, newErrorPortId, type WorkflowNode } from '../workflow';
import { SUB_WORKFLOW_DEPTH, errorPortOf, openTargetOf, workflowChoice, workflowOptions, type WorkflowTarget } from './logic';

/** An execute-workflow step: which workflow it starts, a way to open it, and an optional error port. */
@Component({
  selector: 'app-execute-workflow-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, Select],
  styleUrl: './inspector.css',
  template: `
    <label class="zelkor-props__label" [for]="id('target')">Workflow</label>
    <p-select
      fluid
      [inputId]="id('target')"
      [options]="options()"
      optionLabel="label"
      optionValue="value"
      [filter]="true"
      filterBy="label"
      placeholder="Choose a saved workflow"
      appendTo="body"
      [ngModel]="workflowId() || null"
      (ngModelChange)="choose($event)"
      [disabled]="readOnly()"
    />
    <p class="zelkor-props__hint">
      The Task input starts the selected workflow and its terminal result leaves through Result. A workflow may call itself until the
      nesting depth limit stops it.
    </p>
    <button type="button" class="zelkor-props__button" [disabled]="!workflowId()" (click)="open()">
      {{ embeddedOnly() ? 'Open Embedded Snapshot' : 'Open Workflow' }}
    </button>
    @if (embeddedOnly()) {
      <p class="zelkor-props__hint">This target exists only in the portable embedded registry and opens read-only.</p>
    }
    <div class="zelkor-props__check">
      <p-checkbox
        [inputId]="id('on-error')"
        [binary]="true"
        [ngModel]="errorPortOn()"
        (ngModelChange)="setErrorPort($event === true)"
        [disabled]="readOnly()"
      />
      <label [for]="id('on-error')">On-error output</label>
    </div>
    @if (errorPortOn()) {
      <p class="zelkor-props__hint">Child failures route through the "On error" port instead of failing the run.</p>
    }
    <p class="zelkor-props__line"><i class="ti ti-stack-2" aria-hidden="true"></i> A run allows {{ depth }} nested workflow levels.</p>
  `,
})
export class ExecuteWorkflowSection {
  private readonly workflows = inject(WorkflowService);
  private readonly toast = inject(ToastService);

  readonly node = input.required<WorkflowNode>();
  readonly scope = input('panel');

  readonly readOnly = this.workflows.activeReadOnly;
  readonly depth = SUB_WORKFLOW_DEPTH;

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly workflowId = computed(() => (typeof this.data()['workflowId'] === 'string' ? (this.data()['workflowId'] as string) : ''));
  private readonly library = computed<WorkflowTarget[]>(() => this.workflows.library().map((w) => ({ id: w.id, name: w.name })));
  private readonly snapshots = computed(() => Object.values(this.workflows.activeDoc()?.subWorkflows ?? {}));
  readonly options = computed(() => workflowOptions(this.library(), this.snapshots(), this.data()));
  readonly embeddedOnly = computed(() => openTargetOf(this.workflowId(), this.library(), this.snapshots()) === 'snapshot');
  readonly errorPortOn = computed(() => errorPortOf(this.node()) !== null);

  id(field: string): string {
    return `${this.scope()}-exec-${field}`;
  }

  choose(id: unknown): void {
    this.workflows.updateNodeData(this.node().id, workflowChoice(id, this.library(), this.snapshots()));
  }

  open(): void {
    const id = this.workflowId();
    if (!id) return;
    switch (openTargetOf(id, this.library(), this.snapshots())) {
      case 'library':
        this.workflows.openWorkflow(id);
        return;
      case 'snapshot':
        this.workflows.openEmbeddedSnapshot(this.snapshots().find((s) => s.id === id)!);
        return;
      default:
        this.toast.warning('Workflow unavailable', 'This target is not saved or embedded in the active workflow.');
    }
  }

  setErrorPort(on: boolean): void {
    const id = this.node().id;
    const node = this.workflows.graph().nodes.find((n) => n.id === id) ?? this.node();
    const existing = errorPortOf(node);
    if (on && !existing) {
      const port = { id: newErrorPortId(id), name: ERROR_PORT_NAME, role: 'message-out' as const };
      this.workflows.updateNodePorts(id, [...node.ports, port]);
      this.workflows.updateNodeData(id, { errorPortId: port.id });
    } else if (!on) {
      this.workflows.updateNodeData(id, { errorPortId: undefined });
      if (existing)
        this.workflows.updateNodePorts(
          id,
          node.ports.filter((p) => p.id !== existing.id),
        );
    }
  }
}
