import { ChangeDetectionStrategy, Component, makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideDialog, provideExpandedView, provideSidePanel } from '../frame';
import { UsageDialog } from './usage/usage-dialog.component';
import { UsagePanel } from './usage/usage-panel.component';

// The panel and its full view (with the chart library) load in their own chunk: the panel when its tab is
// first shown, the full view right after the first render.
@Component({
  selector: 'app-usage-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [UsagePanel],
  template: `
    @defer (on immediate) {
      <app-usage-panel />
    }
  `,
  styles: `
    :host {
      display: block;
      height: 100%;
    }
  `,
})
class DeferredUsagePanel {}

@Component({
  selector: 'app-usage-dialog-host',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [UsageDialog],
  template: `
    @defer (on immediate) {
      <app-usage-dialog />
    }
  `,
})
class DeferredUsageDialog {}

/** The Usage tab and its full view. */
export function provideUsagePanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('usage', DeferredUsagePanel),
    provideExpandedView('usage'),
    provideDialog(DeferredUsageDialog),
  ]);
}
