import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, Directive, TemplateRef, contentChild, inject, input, output } from '@angular/core';

/** What a row template of a row list is given: the row itself, its index and whether it is the first or last. */
export interface RowContext<T> {
  $implicit: T;
  index: number;
  first: boolean;
  last: boolean;
}

/**
 * An editor's small icon button (Add, Remove, Move up, Move down): the icon named by the attribute, the label as
 * its accessible name and, unless a tooltip is given, as its tooltip too.
 */
@Component({
  selector: 'button[appIconButton]',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    type: 'button',
    class: 'zelkor-props__icon-button',
    '[attr.title]': 'tooltip() ?? label()',
    '[attr.aria-label]': 'label()',
  },
  template: `<i [class]="'ti ti-' + appIconButton()" aria-hidden="true"></i>`,
})
export class IconButton {
  readonly appIconButton = input.required<string>();
  readonly label = input.required<string>();
  readonly tooltip = input<string>();
}

/** Marks the template a row list draws for each of the rows it is given. */
@Directive({ selector: 'ng-template[appRowOf]' })
export class RowTemplate<T> {
  readonly appRowOf = input.required<readonly T[]>();
  readonly template = inject<TemplateRef<RowContext<T>>>(TemplateRef);

  static ngTemplateContextGuard<T>(_row: RowTemplate<T>, context: unknown): context is RowContext<T> {
    return true;
  }
}

/**
 * A list the editors let the user grow and shrink: a subheading with its Add button, then one drawn row per
 * item or, while there is none, the hint paragraph given inside the list. The rows bring their own inputs and
 * Remove button.
 */
@Component({
  selector: 'app-row-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, IconButton],
  styleUrl: './inspector.css',
  // The list adds no box of its own, so its rows lay out as if written straight into the section.
  host: { style: 'display: contents' },
  template: `
    <div class="zelkor-props__subhead">
      <span>{{ heading() }}</span>
      @if (addText(); as text) {
        <button type="button" class="zelkor-props__link-button" (click)="add.emit()" [disabled]="disabled()">{{ text }}</button>
      } @else {
        <button appIconButton="plus" [label]="addLabel()" [tooltip]="addTitle()" (click)="add.emit()" [disabled]="disabled()"></button>
      }
    </div>
    @let row = rowTemplate();
    @for (item of row.appRowOf(); track $index; let i = $index; let first = $first; let last = $last) {
      <ng-container *ngTemplateOutlet="row.template; context: { $implicit: item, index: i, first, last }" />
    } @empty {
      <ng-content select=".zelkor-props__hint" />
    }
  `,
})
export class RowList {
  readonly heading = input.required<string>();
  /** The Add button's accessible name and tooltip. */
  readonly addLabel = input('');
  /** A tooltip that differs from the accessible name. */
  readonly addTitle = input<string>();
  /** Draws Add as a text link with these words instead of an icon. */
  readonly addText = input<string>();
  readonly disabled = input(false);
  readonly add = output();

  protected readonly rowTemplate = contentChild.required(RowTemplate);
}
