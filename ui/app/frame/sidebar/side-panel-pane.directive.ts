import { Directive, TemplateRef, inject, input } from '@angular/core';

/** Registers the template it sits on as the pane of one side-panel tab. */
@Directive({ selector: 'ng-template[sidePanelPane]' })
export class SidePanelPane {
  readonly tabId = input.required<string>();
  readonly template = inject<TemplateRef<unknown>>(TemplateRef);
}
