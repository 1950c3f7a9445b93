import type { Type } from '@angular/core';
import type { ShortcutAction } from '../toolbar/shortcuts.logic';

/** Tooltip of an entry whose subsystem is not built yet. */
export const NOT_AVAILABLE = 'Not available yet';

/** One drawn entry of a menu: the toolbar's menus and pop-ups, their sub-menus and the tab context menus. */
export interface MenuEntry {
  label?: string;
  icon?: string;
  shortcut?: string;
  disabled?: boolean;
  /** Tooltip; "Not available yet" on entries whose subsystem is not built. */
  title?: string;
  run?: () => unknown;
  items?: readonly MenuEntry[];
  separator?: boolean;
  styleClass?: string;
}

export const SEPARATOR: MenuEntry = { separator: true };

/** The toolbar's root menus and the sub-menus that several features fill. */
export type MenuPlace = 'file' | 'edit' | 'selection' | 'arrange' | 'view' | 'window' | 'preferences' | 'panels';
/** The toolbar's button groups: the run controls in the middle, the buttons before the account at the end. */
export type BarPlace = 'run-controls' | 'toolbar-end';
/**
 * Places that act on a tab: a document tab's context menu and the marks drawn on a background document tab
 * (their target is the tab's `OpenDocument`), and a side-panel tab's context menu (its `PanelTab`).
 */
export type TabPlace = 'document-tab' | 'document-tab-mark' | 'panel-tab';
export type ActionPlace = MenuPlace | BarPlace | TabPlace;

/** Where an action is drawn. Entries sort by group, then order; a separator (or divider) parts two groups. */
export interface Placement {
  readonly place: ActionPlace;
  readonly group: number;
  readonly order: number;
}

/** A value read each time the action is drawn: fixed, or a function of the target (a signal reads as one). */
export type Live<T, Target> = T | ((target: Target) => T);

/** How a bar button stands out: red while it stops something, its icon green while something is live. */
export type ActionTone = 'danger' | 'live';

/**
 * One thing the user can do, drawn wherever its placements say. Menus and bars read the functions each time
 * they draw, so signals inside them keep the entry current.
 */
export interface AppAction<Target = void> {
  /** Unique over the registry, "<feature>.<verb>". */
  readonly id: string;
  /** The entry's text; on a bar button its accessible name. */
  readonly label: Live<string, Target>;
  readonly icon?: Live<string, Target>;
  /** The key shown beside the entry, as "Ctrl+Shift+F" (a Mac shows the command key for Ctrl). */
  readonly shortcut?: string;
  /** The shortcut-table entry that runs this action, whatever its menu entry shows. */
  readonly key?: ShortcutAction;
  /** False while the subsystem behind it is a placeholder: drawn disabled with "Not available yet". */
  readonly available?: boolean;
  readonly enabled?: (target: Target) => boolean;
  /** Hidden entries take no room, and a group with none shown draws no separator. */
  readonly visible?: (target: Target) => boolean;
  /** A bar button's tooltip. */
  readonly title?: (target: Target) => string;
  /** A bar toggle that is off draws dimmed. */
  readonly checked?: (target: Target) => boolean;
  readonly tone?: (target: Target) => ActionTone | null;
  /** Opens the entries registered for this place as its sub-menu. */
  readonly submenu?: MenuPlace;
  /** A sub-menu of data rather than actions (the saved workflows). */
  readonly items?: (target: Target) => readonly MenuEntry[];
  /** A run of entries drawn in place of this one (the side-panel tabs). */
  readonly entries?: (target: Target) => readonly MenuEntry[];
  readonly run?: (target: Target) => unknown;
  /** A bar entry that draws a feature's own control (the notification bell) in place of a button. */
  readonly component?: Type<unknown>;
  readonly placements?: readonly Placement[];
}

/** An action of any target, as the registry holds it. */
export type AnyAppAction = AppAction<never>;

/** One drawn button of a toolbar group. */
export interface BarButton {
  readonly id: string;
  readonly label: string;
  readonly icon: string;
  readonly title: string | null;
  readonly disabled: boolean;
  readonly tone: ActionTone | null;
  /** False for a toggle that is off; null for a plain button. */
  readonly checked: boolean | null;
  readonly run: () => unknown;
  /** Drawn instead of the button when set. */
  readonly component: Type<unknown> | null;
}
