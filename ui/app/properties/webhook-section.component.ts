import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { InputText } from 'primeng/inputtext';
import { CloudDeployService } from '../cloud';
import { ToastService } from '../frame';
import { WorkflowService, type WorkflowNode } from '../workflow';
import { webhookInvokeUrl } from './logic';

/** A webhook trigger: the deployed workflow's invoke address to copy, and a note for the team. */
@Component({
  selector: 'app-webhook-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, InputText],
  styleUrl: './inspector.css',
  template: `
    <div class="zelkor-props__subhead"><span>Invoke URL</span></div>
    @if (invokeUrl(); as url) {
      <div class="zelkor-props__row">
        <input pInputText class="zelkor-props__input" readonly aria-label="Webhook invoke URL" [value]="url" />
        <button type="button" class="zelkor-props__icon-button" title="Copy URL" aria-label="Copy webhook URL" (click)="copy(url)">
          <i class="ti ti-copy" aria-hidden="true"></i>
        </button>
      </div>
      <p class="zelkor-props__hint">
        POST a JSON body with an "input" member and the worker token as a bearer header. The address works once the workflow is pushed.
      </p>
    } @else {
      <p class="zelkor-props__hint">Set the worker URL in the cloud settings and save the workflow to see the invoke URL.</p>
    }
    <label class="zelkor-props__label" [for]="scope() + '-webhook-note'">Note</label>
    <input
      pInputText
      class="zelkor-props__input"
      [id]="scope() + '-webhook-note'"
      placeholder="Which system calls this?"
      [ngModel]="note()"
      (ngModelChange)="setNote($event)"
      [disabled]="readOnly()"
    />
    <p class="zelkor-props__hint">A reminder for your team. Not part of the URL.</p>
  `,
})
export class WebhookSection {
  private readonly workflows = inject(WorkflowService);
  private readonly cloud = inject(CloudDeployService);
  private readonly toast = inject(ToastService);

  readonly node = input.required<WorkflowNode>();
  readonly scope = input('panel');
  readonly readOnly = this.workflows.activeReadOnly;

  readonly invokeUrl = computed(() => webhookInvokeUrl(this.cloud.effectiveWorkerUrl(), this.workflows.activeDoc()?.workflowId));
  readonly note = computed(() => {
    const path = (this.node().data ?? {})['path'];
    return typeof path === 'string' ? path : '';
  });

  setNote(path: string): void {
    this.workflows.updateNodeData(this.node().id, { path });
  }

  async copy(url: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(url);
      this.toast.success('Webhook URL copied', url);
    } catch {
      this.toast.error('Could not copy', 'Copy the address from the field instead.');
    }
  }
}
