import { invokeFramework } from './framework-commands';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  message: string;
  kind?: 'info' | 'warning' | 'error';
}

/** Native open dialog: the chosen path (or paths with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeFramework('plugin:dialog|open', {
    title: options.title,
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
    defaultPath: options.defaultPath,
  });
}

/** Native save dialog: the chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions): Promise<string | null> {
  return invokeFramework('plugin:dialog|save', {
    title: options.title,
    defaultPath: options.defaultPath,
    filters: options.filters ?? [],
  });
}

/** Native message box. */
export async function message(options: MessageDialogOptions): Promise<void> {
  await invokeFramework('plugin:dialog|message', {
    title: options.title,
    message: options.message,
    kind: options.kind ?? 'info',
  });
}
