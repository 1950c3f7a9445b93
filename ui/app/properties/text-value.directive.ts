import { Directive, ElementRef, effect, inject, input } from '@angular/core';

/**
 * Writes a text field's value only when it differs from what the field holds: a field that just produced the
 * value by typing is not written again, so a long text is not laid out anew and the caret stays where it is.
 */
@Directive({ selector: '[zelkorTextValue]' })
export class TextValue {
  readonly zelkorTextValue = input.required<string>();
  private readonly element = inject<ElementRef<HTMLInputElement | HTMLTextAreaElement>>(ElementRef).nativeElement;

  constructor() {
    effect(() => {
      const value = this.zelkorTextValue();
      if (this.element.value !== value) this.element.value = value;
    });
  }
}
