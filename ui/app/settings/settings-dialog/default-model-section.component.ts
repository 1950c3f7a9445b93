import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MODEL_CATALOG_URL } from '../default-model.logic';
import { DefaultModelState } from './default-model.state';

/** The models page's default provider, model and temperature, with the live lists and the model test. */
@Component({
  selector: 'app-default-model-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './default-model-section.component.html',
  styleUrl: './settings-dialog.component.css',
})
export class DefaultModelSection {
  readonly m = inject(DefaultModelState);
  readonly catalogUrl = MODEL_CATALOG_URL;

  valueOf(event: Event): string {
    return (event.target as HTMLInputElement | HTMLSelectElement).value;
  }

  numberOf(event: Event): number {
    return Number((event.target as HTMLInputElement).value);
  }
}
