import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { ToastService, type ToastAction, type ToastEntry } from './toast.service';

const ICONS = { success: 'ti-circle-check', warning: 'ti-alert-triangle', error: 'ti-circle-x' } as const;
const COPIED_MS = 1500;

/** The one toast region of the workspace. */
@Component({
  selector: 'app-toast',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="zelkor-toast-region" role="region" aria-live="polite" aria-label="Alerts">
      @for (entry of entries(); track entry.id) {
        <div class="zelkor-toast zelkor-toast--{{ entry.severity }}" role="alert" [attr.data-toast-id]="entry.id">
          <i class="ti {{ icons[entry.severity] }} zelkor-toast__icon" aria-hidden="true"></i>
          <div class="zelkor-toast__body">
            <div class="zelkor-toast__summary selectable">{{ entry.summary }}</div>
            @if (entry.detail) {
              <div class="zelkor-toast__detail selectable">{{ entry.detail }}</div>
            }
            @if (entry.action; as action) {
              <button type="button" class="zelkor-toast__action" (click)="runAction(entry, action)">
                {{ action.label }}
              </button>
            }
          </div>
          <div class="zelkor-toast__tools">
            @if (entry.severity !== 'success') {
              @if (copiedId() === entry.id) {
                <button type="button" class="zelkor-toast__tool" title="Copied" aria-label="Message copied" (click)="copy(entry)">
                  <i class="ti ti-check" aria-hidden="true"></i>
                </button>
              } @else {
                <button type="button" class="zelkor-toast__tool" title="Copy message" aria-label="Copy message" (click)="copy(entry)">
                  <i class="ti ti-copy" aria-hidden="true"></i>
                </button>
              }
            }
            <button type="button" class="zelkor-toast__tool" aria-label="Dismiss notification" (click)="toast.dismiss(entry.id)">
              <i class="ti ti-x" aria-hidden="true"></i>
            </button>
          </div>
        </div>
      }
    </div>
  `,
  styles: `
    .zelkor-toast-region {
      position: fixed;
      right: 1rem;
      bottom: 2rem;
      z-index: 9999;
      display: flex;
      flex-direction: column;
      gap: 0.5rem;
      width: min(360px, calc(100vw - 2rem));
      pointer-events: none;
    }
    .zelkor-toast {
      --zelkor-toast-accent: var(--zelkor-accent-green);
      pointer-events: auto;
      display: flex;
      align-items: flex-start;
      gap: 0.625rem;
      padding: 0.75rem 0.875rem;
      border-radius: 10px;
      background: var(--zelkor-chrome-bg);
      backdrop-filter: blur(18px) saturate(140%);
      -webkit-backdrop-filter: blur(18px) saturate(140%);
      border: 1px solid var(--zelkor-border);
      border-left: 3px solid var(--zelkor-toast-accent);
      box-shadow: 0 6px 24px rgba(15, 23, 42, 0.18);
      animation: zelkor-toast-in 0.16s ease-out;
    }
    .zelkor-toast--warning {
      --zelkor-toast-accent: var(--zelkor-accent-amber);
    }
    .zelkor-toast--error {
      --zelkor-toast-accent: var(--zelkor-accent-red);
    }
    .zelkor-toast__icon {
      color: var(--zelkor-toast-accent);
      font-size: 1.1rem;
      line-height: 1.2;
    }
    .zelkor-toast__body {
      flex: 1;
      min-width: 0;
      display: flex;
      flex-direction: column;
      gap: 0.2rem;
    }
    .zelkor-toast__summary {
      font-size: 0.928rem;
      font-weight: 600;
      line-height: 1.3;
      color: var(--zelkor-text);
      overflow-wrap: anywhere;
    }
    .zelkor-toast__detail {
      font-size: 0.857rem;
      line-height: 1.35;
      color: var(--zelkor-text-muted);
      overflow-wrap: anywhere;
      white-space: pre-line;
    }
    .zelkor-toast__action {
      align-self: flex-start;
      margin-top: 0.35rem;
      padding: 0.2rem 0.6rem;
      cursor: pointer;
      font: inherit;
      font-size: 0.857rem;
      font-weight: 600;
      border-radius: 6px;
      color: var(--p-primary-color, #8578f6);
      border: 1px solid var(--zelkor-border);
      background: rgba(133, 120, 246, 0.12);
    }
    @supports (color: color-mix(in srgb, red, blue)) {
      .zelkor-toast__action {
        background: color-mix(in srgb, var(--p-primary-color, #8578f6) 12%, transparent);
      }
      .zelkor-toast__action:hover {
        background: color-mix(in srgb, var(--p-primary-color, #8578f6) 20%, transparent);
      }
    }
    .zelkor-toast__tools {
      display: flex;
      flex-direction: column;
      gap: 0.25rem;
    }
    .zelkor-toast__tool {
      width: 1.25rem;
      height: 1.25rem;
      padding: 0;
      border: 0;
      border-radius: 6px;
      cursor: pointer;
      display: grid;
      place-items: center;
      background: transparent;
      color: var(--zelkor-text-muted);
      font-size: 0.85rem;
    }
    .zelkor-toast__tool:hover {
      background: rgba(128, 128, 128, 0.15);
    }
    @keyframes zelkor-toast-in {
      from {
        opacity: 0;
        transform: translateY(-6px);
      }
      to {
        opacity: 1;
        transform: none;
      }
    }
    @media (prefers-reduced-motion: reduce) {
      .zelkor-toast {
        animation: none;
      }
    }
    @media (prefers-reduced-transparency: reduce) {
      .zelkor-toast {
        backdrop-filter: none;
        -webkit-backdrop-filter: none;
        background: var(--zelkor-overlay-bg);
      }
    }
  `,
})
export class Toast {
  protected readonly toast = inject(ToastService);
  protected readonly icons = ICONS;
  readonly entries = this.toast.entries;
  readonly copiedId = signal<number | null>(null);
  private copySeq = 0;

  runAction(entry: ToastEntry, action: ToastAction): void {
    this.toast.dismiss(entry.id);
    action.onClick();
  }

  async copy(entry: ToastEntry): Promise<void> {
    const text = entry.detail ? `${entry.summary}\n${entry.detail}` : entry.summary;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    const seq = ++this.copySeq;
    this.copiedId.set(entry.id);
    setTimeout(() => {
      if (this.copySeq === seq) this.copiedId.set(null);
    }, COPIED_MS);
  }
}
