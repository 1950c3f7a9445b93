/** One entry of the toolbar's menus. */
export interface ToolbarMenuItem {
  label?: string;
  icon?: string;
  shortcut?: string;
  disabled?: boolean;
  /** Tooltip; "Not available yet" on entries whose subsystem is not built. */
  title?: string;
  command?: () => void;
  items?: ToolbarMenuItem[];
  separator?: boolean;
  brand?: boolean;
  styleClass?: string;
}

export const NOT_AVAILABLE = 'Not available yet';

export const SEPARATOR: ToolbarMenuItem = { separator: true };
