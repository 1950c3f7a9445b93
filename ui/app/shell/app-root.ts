import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { ConfirmDialog, ThemeService, Toast } from '../frame';
import { DesktopBridgeService } from './desktop-bridge.service';

/** The workspace shell. */
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ConfirmDialog, Toast],
  template: `
    <div class="zelkor-shell">
      <app-confirm-dialog />
      <app-toast />
      <footer class="zelkor-statusbar">
        <span class="zelkor-statusbar__host">
          <i class="ti ti-circle-filled" [class.zelkor-statusbar__dot--desktop]="isDesktop"></i>
          {{ isDesktop ? 'Desktop' : 'Browser preview' }}
        </span>
      </footer>
    </div>
  `,
  styles: `
    :host { display: block; width: 100vw; height: 100vh; }
    .zelkor-shell { position: relative; width: 100vw; height: 100vh; overflow: hidden; }
    .zelkor-statusbar {
      position: absolute; left: 0; right: 0; bottom: 0; height: 24px; z-index: 30;
      display: flex; align-items: center; gap: 12px; padding: 0 12px;
      font-size: 11px; color: var(--zelkor-text-muted); user-select: none;
      background: var(--zelkor-chrome-bg); border-top: 1px solid var(--zelkor-border);
    }
    .zelkor-statusbar i { font-size: 7px; }
    .zelkor-statusbar__dot--desktop { color: var(--zelkor-accent-green); }
  `,
})
export class AppRoot {
  private readonly desktopBridge = inject(DesktopBridgeService);
  readonly isDesktop = this.desktopBridge.isDesktop;
  protected readonly theme = inject(ThemeService);
}
