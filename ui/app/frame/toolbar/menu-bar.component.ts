import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { ActionRegistry } from '../actions/action-registry.service';
import type { MenuEntry, MenuPlace } from '../actions/action.types';
import { MenuPanel } from './menu-panel.component';
import { ToolbarPopups } from './toolbar-popups';

/** The root menus in their order; the features fill each one through the action registry. */
export const TOOLBAR_MENUS: readonly { readonly place: MenuPlace; readonly label: string }[] = [
  { place: 'file', label: 'File' },
  { place: 'edit', label: 'Edit' },
  { place: 'selection', label: 'Selection' },
  { place: 'arrange', label: 'Arrange' },
  { place: 'view', label: 'View' },
  { place: 'window', label: 'Window' },
];

/** The brand and the root menus at the start of the toolbar. */
@Component({
  selector: 'nav[appMenuBar]',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [MenuPanel],
  host: { class: 'zelkor-toolbar__menubar', role: 'menubar', 'aria-label': 'Main menu' },
  templateUrl: './menu-bar.component.html',
  styleUrl: './menu-bar.component.css',
})
export class MenuBar {
  private readonly actions = inject(ActionRegistry);
  readonly popups = inject(ToolbarPopups);

  // A menu's entries are made when it opens, not for every closed menu at start-up: drawing them reads every
  // action's label and state.
  private readonly roots = TOOLBAR_MENUS.map((menu) => {
    const items = computed(() => this.actions.entries(menu.place));
    return {
      ...menu,
      get items(): readonly MenuEntry[] {
        return items();
      },
    };
  });
  readonly menus = computed(() => this.roots);
}
