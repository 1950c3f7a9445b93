import { ChangeDetectionStrategy, Component, ElementRef, computed, inject, input, signal } from '@angular/core';
import { FINDINGS_POPOVER_FLIP, findingsLabel, popoverOpensBelow, type FindingsOverlayInput } from './overlays.logic';

/** The badge listing a node's capability findings: red with any error, amber otherwise. */
@Component({
  selector: 'app-capability-finding-overlay',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @let o = overlay();
    <button
      type="button"
      class="zelkor-badge"
      [class.zelkor-badge--red]="hasError()"
      [class.zelkor-badge--amber]="!hasError()"
      [style.left.px]="o.rect.x"
      [style.top.px]="o.rect.y"
      [attr.aria-label]="label()"
      [attr.title]="label()"
      [attr.aria-expanded]="open()"
      (pointerdown)="$event.stopPropagation()"
      (click)="toggle($event)"
    >
      <i class="ti" [class.ti-alert-circle]="hasError()" [class.ti-alert-triangle]="!hasError()" aria-hidden="true"></i>
    </button>
    @if (open()) {
      <div
        class="zelkor-popover"
        role="dialog"
        [attr.aria-label]="label()"
        [class.zelkor-popover--below]="below()"
        [style.left.px]="o.rect.x"
        [style.top.px]="o.rect.y"
        (pointerdown)="$event.stopPropagation()"
      >
        <div class="zelkor-popover__title">{{ label() }}</div>
        <ul class="zelkor-popover__list">
          @for (f of o.findings; track $index) {
            <li [class.zelkor-popover__warning]="f.severity === 'warning'">
              {{ f.message }}
              @if (f.deployOnly) {
                <span class="zelkor-popover__tag">Deploy</span>
              }
            </li>
          }
        </ul>
      </div>
    }
  `,
  styleUrl: './overlay-badges.css',
  host: { '(document:pointerdown)': 'onOutside($event)' },
})
export class CapabilityFindingOverlay {
  readonly overlay = input.required<FindingsOverlayInput>();
  readonly open = signal(false);
  private readonly badgeTop = signal(0);
  private readonly el = inject<ElementRef<HTMLElement>>(ElementRef);
  readonly hasError = computed(() => this.overlay().findings.some((f) => f.severity === 'error'));
  readonly label = computed(() => findingsLabel(this.overlay().findings));
  readonly below = computed(() => popoverOpensBelow(this.badgeTop(), FINDINGS_POPOVER_FLIP));

  toggle(e: MouseEvent): void {
    e.stopPropagation();
    const badge = this.el.nativeElement.querySelector('.zelkor-badge');
    if (badge) this.badgeTop.set(badge.getBoundingClientRect().top);
    this.open.update((v) => !v);
  }

  onOutside(e: PointerEvent): void {
    if (this.open() && !(e.target instanceof Node && this.el.nativeElement.contains(e.target))) this.open.set(false);
  }
}
