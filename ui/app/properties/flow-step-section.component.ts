import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Textarea } from 'primeng/textarea';
import { WorkflowService, type WorkflowNode } from '../workflow';
import {
  FOR_EACH_CONCURRENCY,
  concurrencyEntry,
  concurrencyShown,
  continueOnErrorShown,
  responseKeyShown,
  textField,
  timeoutHoursEntry,
  timeoutHoursShown,
} from './flow-sections.logic';

export type FlowStepPart = 'approval-message' | 'for-each' | 'wait-event' | 'ask-user';

/** The settings of the pausing and looping flow steps: approval gate, for-each, wait-event and ask-user. */
@Component({
  selector: 'app-flow-step-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, InputNumber, InputText, Textarea],
  styleUrl: './inspector.css',
  template: `
    @switch (part()) {
      @case ('approval-message') {
        <label class="zelkor-props__label" [for]="id('message')">Message to approver (markdown)</label>
        <textarea
          pTextarea
          rows="3"
          class="zelkor-props__input"
          [id]="id('message')"
          placeholder="Please review the draft before it is published."
          [ngModel]="text('message')"
          (ngModelChange)="patch({ message: $event })"
          [disabled]="readOnly()"
        ></textarea>
      }
      @case ('for-each') {
        <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('items-path')"
          placeholder="jobs (empty = auto-detect the array)"
          [ngModel]="text('itemsPath')"
          (ngModelChange)="patch({ itemsPath: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Dotted path to the array inside the incoming JSON payload. Leave empty to auto-detect. The loop body receives one item at a time;
          the Done port receives the aggregated results and exceptions.
        </p>
        <label class="zelkor-props__label" [for]="id('concurrency')">Concurrency</label>
        <p-inputnumber
          fluid
          [inputId]="id('concurrency')"
          [ngModel]="concurrency()"
          (ngModelChange)="setConcurrency($event)"
          [min]="limits().min"
          [max]="limits().max"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          [disabled]="readOnly()"
        />
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('continue')"
            [binary]="true"
            [ngModel]="continueOnError()"
            (ngModelChange)="patch({ continueOnError: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('continue')">Continue when an item fails</label>
        </div>
      }
      @case ('wait-event') {
        <label class="zelkor-props__label" [for]="id('correlation')">Correlation key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('correlation')"
          placeholder="signed:{{ '{{' }}jobId{{ '}}' }}"
          [ngModel]="text('correlationKey')"
          (ngModelChange)="patch({ correlationKey: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          The run resumes when an external event with this key arrives. {{ '{{' }}field{{ '}}' }} placeholders interpolate against the
          incoming JSON payload.
        </p>
        <label class="zelkor-props__label" [for]="id('message')">Waiting note (markdown)</label>
        <textarea
          pTextarea
          rows="3"
          class="zelkor-props__input"
          [id]="id('message')"
          placeholder="Waiting for the signed IAS to be returned."
          [ngModel]="text('message')"
          (ngModelChange)="patch({ message: $event })"
          [disabled]="readOnly()"
        ></textarea>
        <label class="zelkor-props__label" [for]="id('timeout')">Timeout (hours)</label>
        <p-inputnumber
          fluid
          [inputId]="id('timeout')"
          [ngModel]="timeoutHours()"
          (ngModelChange)="setTimeoutHours($event)"
          [min]="0"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="2"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Fail the node if no event arrives within this many hours. 0 waits forever. Deployed runs enforce this with a durable alarm that
          survives restarts.
        </p>
      }
      @case ('ask-user') {
        <label class="zelkor-props__label" [for]="id('question')">Question</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('question')"
          placeholder="Approve this draft for {{ '{{' }}customer{{ '}}' }}?"
          [ngModel]="text('question')"
          (ngModelChange)="patch({ question: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          The run pauses and shows this question to the user. {{ '{{' }}field{{ '}}' }} placeholders interpolate against the incoming JSON
          payload. Leave empty to show the incoming payload as the question.
        </p>
        <label class="zelkor-props__label" [for]="id('response-key')">Response key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('response-key')"
          placeholder="userResponse"
          [ngModel]="responseKey()"
          (ngModelChange)="patch({ responseKey: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          The user's answer is merged into the payload under this key for the downstream agent (e.g. {{ '{{' }}userResponse{{ '}}' }}
          references it in the next agent's prompt).
        </p>
      }
    }
  `,
})
export class FlowStepSection {
  private readonly workflows = inject(WorkflowService);

  readonly node = input.required<WorkflowNode>();
  readonly part = input.required<FlowStepPart>();
  readonly scope = input('panel');

  readonly readOnly = this.workflows.activeReadOnly;
  readonly limits = computed(() => FOR_EACH_CONCURRENCY);

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly concurrency = computed(() => concurrencyShown(this.data()));
  readonly continueOnError = computed(() => continueOnErrorShown(this.data()));
  readonly timeoutHours = computed(() => timeoutHoursShown(this.data()));
  readonly responseKey = computed(() => responseKeyShown(this.data()));

  id(field: string): string {
    return `${this.scope()}-flow-${field}`;
  }

  text(key: string): string {
    return textField(this.data(), key);
  }

  setConcurrency(value: unknown): void {
    this.patch({ concurrency: concurrencyEntry(value) });
  }

  setTimeoutHours(value: unknown): void {
    this.patch({ timeoutHours: timeoutHoursEntry(value) });
  }

  patch(partial: Record<string, unknown>): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }
}
