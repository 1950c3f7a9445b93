import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { WorkflowService, type VariableType, type WorkflowVariable } from '../workflow';
import {
  VARIABLE_TYPE_OPTIONS,
  issueName,
  issuesByName,
  resetValue,
  storedVariables,
  typedValue,
  valueText,
  withNewVariable,
} from './logic';
import { IconButton, RowList, RowTemplate } from './row-list.component';

/** The named values of the active workflow; every change writes the whole list back. */
@Component({
  selector: 'app-workflow-variables',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, InputText, Select, Textarea, IconButton, RowList, RowTemplate],
  styleUrl: './inspector.css',
  template: `
    <app-row-list heading="Variables" addLabel="Add variable" [disabled]="readOnly()" (add)="add()">
      <ng-template [appRowOf]="variables()" let-variable let-i="index">
        <div class="zelkor-props__variable">
          <div class="zelkor-props__row">
            <input
              pInputText
              class="zelkor-props__input"
              aria-label="Variable name"
              [id]="idOf(i, 'name')"
              [value]="variable.name"
              (blur)="rename(i, $any($event.target).value)"
              (keydown.enter)="rename(i, $any($event.target).value)"
              [disabled]="readOnly()"
            />
            <p-select
              class="zelkor-props__type"
              [inputId]="idOf(i, 'type')"
              [options]="typeOptions()"
              optionLabel="label"
              optionValue="value"
              ariaLabel="Variable type"
              [ngModel]="variable.type"
              (ngModelChange)="retype(i, $event)"
              [disabled]="readOnly()"
              appendTo="body"
            />
            <button appIconButton="trash" [label]="'Remove ' + variable.name" (click)="remove(i)" [disabled]="readOnly()"></button>
          </div>
          @switch (variable.type) {
            @case ('markdown') {
              <textarea
                pTextarea
                rows="5"
                class="zelkor-props__input"
                aria-label="Value"
                [id]="idOf(i, 'value')"
                [ngModel]="text(variable.value)"
                (ngModelChange)="setValue(i, $event)"
                [disabled]="readOnly()"
              ></textarea>
            }
            @case ('boolean') {
              <div class="zelkor-props__check">
                <p-checkbox
                  [inputId]="idOf(i, 'value')"
                  [binary]="true"
                  [ngModel]="variable.value === true"
                  (ngModelChange)="setFlag(i, $event)"
                  [disabled]="readOnly()"
                />
                <label [for]="idOf(i, 'value')">{{ variable.value === true ? 'Yes' : 'No' }}</label>
              </div>
            }
            @case ('list') {
              <textarea
                pTextarea
                rows="3"
                class="zelkor-props__input"
                aria-label="Value"
                placeholder="One item per line"
                [id]="idOf(i, 'value')"
                [ngModel]="text(variable.value, true)"
                (ngModelChange)="setValue(i, $event)"
                [disabled]="readOnly()"
              ></textarea>
            }
            @default {
              <input
                pInputText
                class="zelkor-props__input"
                aria-label="Value"
                [attr.inputmode]="variable.type === 'number' ? 'decimal' : null"
                [id]="idOf(i, 'value')"
                [ngModel]="text(variable.value)"
                (ngModelChange)="setValue(i, $event)"
                [disabled]="readOnly()"
              />
            }
          }
          @for (message of issues().get(nameOf(variable)) ?? []; track $index) {
            <p class="zelkor-props__issue" role="alert">{{ message }}</p>
          }
        </div>
      </ng-template>
      <p class="zelkor-props__hint">
        Name a value once and use it anywhere: {{ '{{' }}vars.name{{ '}}' }} in prompts and templates, vars.name in expressions. Keep
        secrets in Connections.
      </p>
    </app-row-list>
  `,
})
export class WorkflowVariables {
  private readonly workflows = inject(WorkflowService);

  readonly scope = input('panel');
  // Read when drawn: a field set from an imported constant can come out undefined in the bundled tests.
  readonly typeOptions = computed(() => [...VARIABLE_TYPE_OPTIONS]);
  readonly readOnly = this.workflows.activeReadOnly;
  readonly variables = computed<readonly WorkflowVariable[]>(() => this.workflows.activeDoc()?.settings.variables ?? []);
  readonly issues = computed(() => issuesByName(this.variables()));

  idOf(index: number, field: string): string {
    return `${this.scope()}-wfvar-${index}-${field}`;
  }

  nameOf(variable: WorkflowVariable): string {
    return issueName(variable);
  }

  text(value: unknown, multiline = false): string {
    return valueText(value, multiline);
  }

  add(): void {
    this.write(withNewVariable(this.variables()));
  }

  remove(index: number): void {
    this.write(this.variables().filter((_, i) => i !== index));
  }

  rename(index: number, name: string): void {
    const trimmed = name.trim();
    if (this.variables()[index]?.name === trimmed) return;
    this.change(index, (v) => ({ ...v, name: trimmed }));
  }

  retype(index: number, type: VariableType): void {
    this.change(index, (v) => ({ ...v, type, value: resetValue(type) }));
  }

  setValue(index: number, text: string): void {
    this.change(index, (v) => ({ ...v, value: typedValue(v.type, text) }));
  }

  setFlag(index: number, on: boolean): void {
    this.change(index, (v) => ({ ...v, value: on === true }));
  }

  private change(index: number, edit: (variable: WorkflowVariable) => WorkflowVariable): void {
    const list = this.variables();
    if (!list[index]) return;
    this.write(list.map((v, i) => (i === index ? edit(v) : v)));
  }

  private write(list: readonly WorkflowVariable[]): void {
    this.workflows.updateSettings({ variables: storedVariables(list) });
  }
}
