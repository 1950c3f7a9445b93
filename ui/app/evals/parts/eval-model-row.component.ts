import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';
import type { ModelProvider } from '../../models';
import { modelSuggestions } from '../eval-editor';

/** A provider and an editable model id with the provider's suggestions; the judge row also offers the studio default. */
@Component({
  selector: 'app-eval-model-row',
  changeDetection: ChangeDetectionStrategy.OnPush,
  styleUrls: ['../evals.css'],
  template: `
    <div class="zelkor-evals__row">
      <select class="zelkor-evals__select" [attr.aria-label]="providerLabel()" (change)="pickProvider($event)">
        @if (defaultLabel(); as label) {
          <option value="" [selected]="!provider()">{{ label }}</option>
        }
        @for (p of providers(); track p.id) {
          <option [value]="p.id" [selected]="provider() === p.id">{{ p.label }}</option>
        }
      </select>
      @if (provider(); as chosen) {
        <input
          class="zelkor-evals__input"
          [attr.aria-label]="modelLabel()"
          [attr.placeholder]="placeholder()"
          [attr.list]="listId()"
          [value]="model()"
          (change)="modelChange.emit($any($event.target).value)"
        />
        <datalist [id]="listId()">
          @for (s of suggestions(chosen); track s) {
            <option [value]="s"></option>
          }
        </datalist>
      }
      @if (removable()) {
        <button type="button" class="zelkor-evals__icon-btn" aria-label="Remove model" title="Remove model" (click)="remove.emit()">
          <i class="ti ti-x" aria-hidden="true"></i>
        </button>
      }
    </div>
  `,
})
export class EvalModelRow {
  readonly providers = input.required<readonly ModelProvider[]>();
  readonly provider = input<string | null>(null);
  readonly model = input('');
  readonly listId = input.required<string>();
  readonly providerLabel = input('Provider');
  readonly modelLabel = input('Model');
  readonly placeholder = input<string | null>(null);
  /** The label of the empty choice, when the row may be left on the default. */
  readonly defaultLabel = input<string | null>(null);
  readonly removable = input(false);
  readonly providerChange = output<string | null>();
  readonly modelChange = output<string>();
  readonly remove = output<void>();
  readonly suggestions = modelSuggestions;

  pickProvider(event: Event): void {
    const value = (event.target as HTMLSelectElement).value;
    this.providerChange.emit(value === '' ? null : value);
  }
}
