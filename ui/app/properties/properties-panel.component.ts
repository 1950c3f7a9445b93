import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { PanelExpandService } from '../frame';
import { PropertiesForm } from './properties-form.component';

/** The "properties" side tab: the form in one narrow column, and the way to the full view. */
@Component({
  selector: 'app-properties-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [PropertiesForm],
  styleUrl: './inspector.css',
  host: { class: 'zelkor-props-panel' },
  template: `
    <div class="zelkor-props-panel__bar">
      <button
        type="button"
        class="zelkor-props__icon-button"
        title="Expand to full view — every section side by side"
        aria-label="Expand to full view"
        (click)="expand()"
      >
        <i class="ti ti-arrows-maximize" aria-hidden="true"></i>
      </button>
    </div>
    <app-properties-form scope="panel" layout="stack" />
  `,
})
export class PropertiesPanel {
  private readonly panels = inject(PanelExpandService);

  expand(): void {
    this.panels.open('properties');
  }
}
