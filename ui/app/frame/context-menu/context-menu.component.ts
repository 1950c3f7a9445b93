import { ChangeDetectionStrategy, Component, ElementRef, inject, input, output } from '@angular/core';
import type { MenuEntry } from '../actions/action.types';

/** A right-click menu at a point of the window: runs the chosen item and closes on a press outside it. */
@Component({
  selector: 'app-context-menu',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '(document:pointerdown)': 'onDocumentPointerDown($event)' },
  template: `
    <div class="zelkor-context-menu" role="menu" [style.left.px]="at().x" [style.top.px]="at().y" [style.min-width.px]="minWidth()">
      @for (item of items(); track $index) {
        @if (item.separator) {
          <div class="zelkor-context-menu__separator" role="separator"></div>
        } @else {
          <button type="button" role="menuitem" class="zelkor-context-menu__item" [disabled]="item.disabled" (click)="choose(item)">
            <i class="{{ item.icon }}" aria-hidden="true"></i> {{ item.label }}
          </button>
        }
      }
    </div>
  `,
  styles: `
    .zelkor-context-menu {
      position: fixed;
      z-index: 1000;
      padding: 4px;
      border-radius: 8px;
      background: var(--zelkor-overlay-bg);
      border: 1px solid var(--zelkor-overlay-border);
      box-shadow: 0 12px 32px rgba(0, 0, 0, 0.35);
    }
    .zelkor-context-menu__separator {
      height: 1px;
      margin: 4px 6px;
      background: var(--zelkor-overlay-border);
    }
    .zelkor-context-menu__item {
      display: flex;
      align-items: center;
      gap: 8px;
      width: 100%;
      padding: 6px 8px;
      border: 0;
      border-radius: 6px;
      background: transparent;
      color: var(--zelkor-text);
      font: inherit;
      font-size: 13px;
      cursor: pointer;
      text-align: left;
    }
    .zelkor-context-menu__item:enabled:hover {
      background: var(--zelkor-hover-bg);
    }
    .zelkor-context-menu__item:disabled {
      opacity: 0.45;
      cursor: default;
    }
  `,
})
export class ContextMenu {
  private readonly host = inject(ElementRef<HTMLElement>);
  readonly at = input.required<{ x: number; y: number }>();
  readonly items = input.required<readonly MenuEntry[]>();
  readonly minWidth = input(160);
  /** The menu is done: an item was chosen or the user pressed elsewhere. */
  readonly closed = output<void>();

  choose(item: MenuEntry): void {
    if (item.disabled || !item.run) return;
    this.closed.emit();
    item.run();
  }

  onDocumentPointerDown(event: PointerEvent): void {
    if (event.target instanceof Node && (this.host.nativeElement as HTMLElement).contains(event.target)) return;
    this.closed.emit();
  }
}
