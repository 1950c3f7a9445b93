import { requireIpc } from './ipc';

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
  return requireIpc().invoke('plugin:dialog|open', {
    title: options.title,
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
    defaultPath: options.defaultPath,
  }) as Promise<string | string[] | null>;
}

/** Native save dialog: the chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions): Promise<string | null> {
  return requireIpc().invoke('plugin:dialog|save', {
    title: options.title,
    defaultPath: options.defaultPath,
    filters: options.filters ?? [],
  }) as Promise<string | null>;
}

/** Native message box. */
export async function message(options: MessageDialogOptions): Promise<void> {
  await requireIpc().invoke('plugin:dialog|message', {
    title: options.title,
    message: options.message,
    kind: options.kind ?? 'info',
  });
}
