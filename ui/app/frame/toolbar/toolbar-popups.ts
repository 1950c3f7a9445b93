import { Injectable, signal } from '@angular/core';

/** The account pop-ups of the toolbar's end. */
export type ToolbarPopup = 'owner' | 'account';

/** Which root menu or pop-up of one toolbar is open: at most one of them. */
@Injectable()
export class ToolbarPopups {
  /** The root menu that is open, by label. */
  readonly openMenu = signal<string | null>(null);
  readonly openPopup = signal<ToolbarPopup | null>(null);

  toggleMenu(label: string): void {
    this.openPopup.set(null);
    this.openMenu.update((open) => (open === label ? null : label));
  }

  /** Moving over another root menu while one is open opens that one instead. */
  hoverMenu(label: string): void {
    if (this.openMenu() !== null) this.openMenu.set(label);
  }

  togglePopup(which: ToolbarPopup): void {
    this.openMenu.set(null);
    this.openPopup.update((open) => (open === which ? null : which));
  }

  anyOpen(): boolean {
    return this.openMenu() !== null || this.openPopup() !== null;
  }

  closeAll(): void {
    this.openMenu.set(null);
    this.openPopup.set(null);
  }
}
