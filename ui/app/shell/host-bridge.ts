import { InjectionToken } from '@angular/core';
import type { MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from './host/dialogs';
import type { CancelCommand, HostCommandArgs, HostCommandName, HostCommandResult, RequestScopedCommand } from './host/host-commands';
import { findIpc, type CloseGuard, type HostEvent, type Unlisten } from './host/ipc';
import type { UpdateDownloadEvent, UpdateHandle } from './host/updater';

export type { DialogFilter, MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from './host/dialogs';
export type {
  CancelCommand,
  HostCommandArgs,
  HostCommandName,
  HostCommandResult,
  HostCommands,
  RequestScopedCommand,
} from './host/host-commands';
export type { CloseGuard, HostEvent, Unlisten } from './host/ipc';
export type { UpdateDownloadEvent, UpdateHandle } from './host/updater';

/**
 * Everything the front end asks of the desktop host. The real one talks to the injected host object
 * through modules loaded on first use; tests provide `FakeHostBridge` under `HOST_BRIDGE`.
 */
export interface HostBridge {
  /** True inside the desktop app; fixed for the page's life. */
  readonly isDesktop: boolean;
  /** One of the host's commands, its arguments and its answer typed by `HostCommands`. */
  invoke<K extends HostCommandName>(command: K, args: HostCommandArgs<K>): Promise<HostCommandResult<K>>;
  listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten>;
  /** Puts `guard` before the desktop window's closing; a browser has its own leave-page prompt instead. */
  guardClose(guard: CloseGuard): Promise<Unlisten>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  messageDialog(options: MessageDialogOptions): Promise<void>;
  openUrl(url: string): Promise<void>;
  restart(): Promise<void>;
  /** The updater's handle of a newer release, or null. */
  checkForUpdate(): Promise<UpdateHandle | null>;
  /** Downloads and verifies the release, reporting Started, Progress and Finished. */
  downloadUpdate(rid: number, onEvent: (event: UpdateDownloadEvent) => void): Promise<void>;
  /** Installs a release whose download completed. */
  installUpdate(rid: number): Promise<void>;
}

/** The host modules, each fetched only when first used. */
export interface HostModuleLoaders {
  commands: () => Promise<typeof import('./host/commands')>;
  events: () => Promise<typeof import('./host/events')>;
  dialogs: () => Promise<typeof import('./host/dialogs')>;
  opener: () => Promise<typeof import('./host/opener')>;
  process: () => Promise<typeof import('./host/process')>;
  updater: () => Promise<typeof import('./host/updater')>;
}

export const DEFAULT_HOST_MODULE_LOADERS: HostModuleLoaders = {
  commands: () => import('./host/commands'),
  events: () => import('./host/events'),
  dialogs: () => import('./host/dialogs'),
  opener: () => import('./host/opener'),
  process: () => import('./host/process'),
  updater: () => import('./host/updater'),
};

/** The sentence every host call gives in a plain browser page. */
export const BROWSER_HOST_ERROR = 'This needs the desktop app; the browser preview has no desktop host.';

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    // A failed fetch is retried on the next use rather than cached for the page's life.
    pending ??= load().catch((error: unknown) => {
      pending = null;
      throw error;
    });
    return pending;
  };
}

/**
 * The bridge over the injected host object. In a plain browser every call rejects with
 * `BROWSER_HOST_ERROR` and no host module is ever fetched.
 */
export function createWindowHostBridge(
  loaders: HostModuleLoaders = DEFAULT_HOST_MODULE_LOADERS,
  isDesktop: boolean = findIpc() !== null,
): HostBridge {
  const commands = once(loaders.commands);
  const events = once(loaders.events);
  const dialogs = once(loaders.dialogs);
  const opener = once(loaders.opener);
  const process = once(loaders.process);
  const updater = once(loaders.updater);
  const browserOnly = () => Promise.reject(new Error(BROWSER_HOST_ERROR));
  return {
    isDesktop,
    invoke: (command, args) => (isDesktop ? commands().then((m) => m.invoke(command, args)) : browserOnly()),
    listen: <T>(event: string, handler: (event: HostEvent<T>) => void) =>
      isDesktop ? events().then((m) => m.listen<T>(event, handler)) : browserOnly(),
    guardClose: (guard) => (isDesktop ? events().then((m) => m.guardClose(guard)) : browserOnly()),
    openDialog: (options) => (isDesktop ? dialogs().then((m) => m.open(options)) : browserOnly()),
    saveDialog: (options) => (isDesktop ? dialogs().then((m) => m.save(options)) : browserOnly()),
    messageDialog: (options) => (isDesktop ? dialogs().then((m) => m.message(options)) : browserOnly()),
    openUrl: (url) => (isDesktop ? opener().then((m) => m.openUrl(url)) : browserOnly()),
    restart: () => (isDesktop ? process().then((m) => m.restart()) : browserOnly()),
    checkForUpdate: () => (isDesktop ? updater().then((m) => m.check()) : browserOnly()),
    downloadUpdate: (rid, onEvent) => (isDesktop ? updater().then((m) => m.download(rid, onEvent)) : browserOnly()),
    installUpdate: (rid) => (isDesktop ? updater().then((m) => m.install(rid)) : browserOnly()),
  };
}

/** The one seam between the front end and the desktop host. */
export const HOST_BRIDGE = new InjectionToken<HostBridge>('HOST_BRIDGE', {
  providedIn: 'root',
  factory: () => createWindowHostBridge(),
});

/** Payload shape shared by the three streamed host events. */
export interface RequestScoped {
  requestId: string;
}

/** A streaming command's arguments without `requestId`, which the call adds itself. */
export type StreamingArgs<K extends RequestScopedCommand> = Omit<HostCommandArgs<K>, 'requestId'>;

export type StreamingCall<E extends RequestScoped, K extends RequestScopedCommand = RequestScopedCommand> = {
  /** Host event carrying the progress, e.g. "llm-stream-event". */
  event: string;
  command: K;
  /** Caller-chosen id; it is also sent as the command's `requestId` argument. */
  requestId: string;
  onEvent: (payload: E) => void;
  /** Stops the call early: the cancel command is invoked with `{requestId}` and its failure ignored. */
  signal?: AbortSignal;
  cancelCommand?: CancelCommand;
} & ({} extends StreamingArgs<K> ? { args?: StreamingArgs<K> } : { args: StreamingArgs<K> });

/**
 * Calls a long-running command the one safe way: subscribe first, keep only this call's events,
 * invoke, and unsubscribe once the command settles on either path.
 */
export async function invokeStreaming<E extends RequestScoped, K extends RequestScopedCommand>(
  bridge: HostBridge,
  call: StreamingCall<E, K>,
): Promise<HostCommandResult<K>> {
  const unlisten = await bridge.listen<unknown>(call.event, (event) => {
    const payload = event.payload;
    if (payload && typeof payload === 'object' && (payload as RequestScoped).requestId === call.requestId) {
      call.onEvent(payload as E);
    }
  });
  const cancel = () => {
    if (call.cancelCommand) bridge.invoke(call.cancelCommand, { requestId: call.requestId }).catch(() => undefined);
  };
  call.signal?.addEventListener('abort', cancel, { once: true });
  try {
    // The other arguments plus requestId are the command's whole argument object; the checker cannot see it.
    const args = { ...call.args, requestId: call.requestId } as HostCommandArgs<K>;
    return await bridge.invoke(call.command, args);
  } finally {
    call.signal?.removeEventListener('abort', cancel);
    unlisten();
  }
}

let requestCounter = 0;

/** A request id unique within the page: prefix + base-36 time + "-" + a page counter ("req-" gives model streams' form). */
export function createRequestId(prefix: string, now: number = Date.now()): string {
  requestCounter += 1;
  return `${prefix}${now.toString(36)}-${requestCounter}`;
}

/** The text to show for a host failure: a string as is, an error's message, else its string form. */
export function hostErrorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}
