import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, computed, inject, input, output, signal } from '@angular/core';
import { NOT_AVAILABLE, SettingsDialogService, isBuilt } from '../../frame';
import { WARNING_POPOVER_FLIP, popoverOpensBelow, warningBadgeLabel, type McpWarningOverlayInput } from './overlays.logic';

/** The set-up warning badge on a tool-server node, with its "Configuration required" popover. */
@Component({
  selector: 'app-mcp-warning-overlay',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @let o = overlay();
    <button
      type="button"
      class="zelkor-badge zelkor-badge--amber"
      [style.left.px]="o.rect.x + o.rect.w"
      [style.top.px]="o.rect.y"
      [attr.aria-label]="label()"
      [attr.title]="label()"
      [attr.aria-expanded]="open()"
      (pointerdown)="$event.stopPropagation()"
      (click)="toggle($event)"
    >
      <i class="ti ti-alert-triangle" aria-hidden="true"></i>
    </button>
    @if (open()) {
      <div
        class="zelkor-popover"
        role="dialog"
        aria-label="Configuration required"
        [class.zelkor-popover--below]="below()"
        [style.left.px]="o.rect.x + o.rect.w"
        [style.top.px]="o.rect.y"
        (pointerdown)="$event.stopPropagation()"
      >
        <div class="zelkor-popover__title">Configuration required</div>
        <p class="zelkor-popover__text">{{ o.warning }}</p>
        <button
          type="button"
          class="zelkor-popover__action"
          [disabled]="!settingsReady"
          [attr.title]="settingsReady ? null : notAvailable"
          (click)="configureNow()"
        >
          Configure in Settings - Integrations
        </button>
      </div>
    }
  `,
  styleUrl: './overlay-badges.css',
  host: { '(document:pointerdown)': 'onOutside($event)', '(window:resize)': 'replace()', '(window:scroll)': 'replace()' },
})
export class McpWarningOverlay {
  readonly overlay = input.required<McpWarningOverlayInput>();
  readonly configure = output<string | null>();
  readonly open = signal(false);
  /** The button opens the settings window, so it waits for that window to be built. */
  readonly settingsReady = isBuilt(inject(SettingsDialogService));
  // Read when drawn, not when the class is built: in the bundled test run the shared constant was not yet set then.
  get notAvailable(): string {
    return NOT_AVAILABLE;
  }
  private readonly badgeTop = signal(0);
  private readonly el = inject<ElementRef<HTMLElement>>(ElementRef);
  readonly label = computed(() => warningBadgeLabel(this.overlay().warning));
  readonly below = computed(() => popoverOpensBelow(this.badgeTop(), WARNING_POPOVER_FLIP));

  constructor() {
    inject(DestroyRef).onDestroy(() => this.open.set(false));
  }

  toggle(e: MouseEvent): void {
    e.stopPropagation();
    this.replace();
    this.open.update((v) => !v);
  }

  replace(): void {
    const badge = this.el.nativeElement.querySelector('.zelkor-badge');
    if (badge) this.badgeTop.set(badge.getBoundingClientRect().top);
  }

  onOutside(e: PointerEvent): void {
    if (this.open() && !(e.target instanceof Node && this.el.nativeElement.contains(e.target))) this.open.set(false);
  }

  configureNow(): void {
    this.open.set(false);
    this.configure.emit(this.overlay().presetId);
  }
}
