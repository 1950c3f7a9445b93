import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, inject, input } from '@angular/core';
import type { MenuEntry } from '../actions/action.types';
import { detectMac, shortcutDisplay } from './shortcuts.logic';
import { ToolbarPopups } from './toolbar-popups';

/** A drop-down of the toolbar (a root menu or an account pop-up), with its sub-menus opening on hover. */
@Component({
  selector: 'div[appMenuPanel]',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet],
  templateUrl: './menu-panel.component.html',
  styleUrl: './menu-panel.component.css',
})
export class MenuPanel {
  private readonly popups = inject(ToolbarPopups);
  readonly items = input.required<readonly MenuEntry[]>();

  private readonly isMac = detectMac(
    typeof navigator === 'undefined' ? '' : navigator.platform,
    typeof navigator === 'undefined' ? '' : navigator.userAgent,
  );

  shortcut(text: string): { commandIcon: boolean; text: string } {
    return shortcutDisplay(text, this.isMac);
  }

  /** A leaf entry closes every menu of the toolbar, then runs; a parent only opens its sub-menu. */
  runItem(item: MenuEntry): void {
    if (item.disabled || item.items || item.separator) return;
    this.popups.closeAll();
    item.run?.();
  }
}
