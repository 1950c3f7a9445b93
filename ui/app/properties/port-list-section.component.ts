import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { InputText } from 'primeng/inputtext';
import { WorkflowService, type NodePort, type WorkflowNode } from '../workflow';
import { MIN_LISTED_PORTS, listedPorts, portListFor, withAddedPort, withRenamedPort, withoutPort } from './logic';

/** The routes of a router, the branches of a parallel step or the inputs of an aggregator. */
@Component({
  selector: 'app-port-list-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [InputText],
  styleUrl: './inspector.css',
  template: `
    @if (spec(); as spec) {
      <div class="zelkor-props__subhead">
        <span>{{ spec.title }}</span>
        <button type="button" class="zelkor-props__icon-button" (click)="add()" [disabled]="readOnly()">
          <i class="ti ti-plus" aria-hidden="true"></i> Add
        </button>
      </div>
      @for (port of ports(); track port.id) {
        <div class="zelkor-props__row">
          <input
            pInputText
            class="zelkor-props__input"
            [attr.aria-label]="'Rename ' + port.name"
            [value]="port.name"
            (input)="rename(port.id, $any($event.target).value)"
            [disabled]="readOnly()"
          />
          <button
            type="button"
            class="zelkor-props__icon-button"
            title="Remove"
            (click)="remove(port.id)"
            [disabled]="readOnly() || ports().length <= minPorts"
          >
            <i class="ti ti-trash" aria-hidden="true"></i>
          </button>
        </div>
      }
    }
  `,
})
export class PortListSection {
  private readonly workflows = inject(WorkflowService);

  readonly node = input.required<WorkflowNode>();
  readonly readOnly = this.workflows.activeReadOnly;
  readonly minPorts = MIN_LISTED_PORTS;

  readonly spec = computed(() => portListFor(this.node().kind));
  readonly ports = computed(() => {
    const spec = this.spec();
    return spec ? listedPorts(this.node().ports, spec) : [];
  });

  /** The store's ports, not the last rendered input: two clicks before a redraw must both count. */
  private storedPorts(): NodePort[] {
    const id = this.node().id;
    return this.workflows.graph().nodes.find((n) => n.id === id)?.ports ?? this.node().ports;
  }

  add(): void {
    const spec = this.spec();
    if (spec) this.workflows.updateNodePorts(this.node().id, withAddedPort(this.storedPorts(), this.node().id, spec));
  }

  rename(portId: string, name: string): void {
    this.workflows.updateNodePorts(this.node().id, withRenamedPort(this.storedPorts(), portId, name));
  }

  remove(portId: string): void {
    const spec = this.spec();
    const next = spec ? withoutPort(this.storedPorts(), portId, spec) : null;
    if (next) this.workflows.updateNodePorts(this.node().id, next);
  }
}
