import type { Provider } from '@angular/core';
import {
  HOST_BRIDGE,
  type CloseGuard,
  type HostBridge,
  type HostCommandArgs,
  type HostCommandName,
  type HostCommandResult,
  type HostEvent,
  type MessageDialogOptions,
  type OpenDialogOptions,
  type SaveDialogOptions,
  type Unlisten,
  type UpdateDownloadEvent,
  type UpdateHandle,
} from '../host-bridge';
import { UPDATE_DOWNLOAD_EVENT, downloadWith, type UpdateDownloadPayload } from '../host/updater';

/** A scripted answer: a value, or a function of the arguments (it may throw or return a promise). */
export type FakeAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

/**
 * Stand-in for the desktop host in unit tests. Commands answer what the test scripted (an unscripted
 * command rejects like the host does with "Command <name> not found"); events are pushed with `emit`.
 * Dialogs and the URL opener go through `invoke` under the host's own names ("plugin:dialog|open",
 * "plugin:dialog|save", "plugin:dialog|message", "plugin:opener|open_url", "plugin:process|restart", and the
 * updater's "plugin:updater|check", "plugin:updater|download" and "plugin:updater|install"), so they are scripted
 * and recorded the same way; a scripted download reports its progress by `emit` on "updater-download".
 */
export class FakeHostBridge implements HostBridge {
  readonly isDesktop: boolean;
  /** Every invocation in call order. */
  readonly calls: FakeCall[] = [];
  private readonly answers = new Map<string, { fn: (args: Record<string, unknown>) => unknown }>();
  private readonly listeners = new Map<string, Set<(event: HostEvent) => void>>();
  private closeGuard: CloseGuard | null = null;

  constructor(options: { isDesktop?: boolean } = {}) {
    this.isDesktop = options.isDesktop ?? true;
  }

  /** Answers `command` with a value, or with the result of a function of its arguments. */
  handle(command: string, answer: (args: Record<string, unknown>) => unknown): this;
  handle(command: string, answer: unknown): this;
  handle(command: string, answer: FakeAnswer): this {
    const fn = typeof answer === 'function' ? (answer as (args: Record<string, unknown>) => unknown) : () => answer;
    this.answers.set(command, { fn });
    return this;
  }

  /** Rejects `command` with this error value (a string, or a {kind, message} object). */
  fail(command: string, error: unknown): this {
    this.answers.set(command, {
      fn: () => {
        throw error;
      },
    });
    return this;
  }

  /** The arguments of each call of `command`, in order. */
  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  /** Pushes a host event to every current listener of that name. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  invoke<K extends HostCommandName>(command: K, args: HostCommandArgs<K>): Promise<HostCommandResult<K>> {
    return this.answer(command, args);
  }

  async listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
    if (!this.isDesktop) throw new Error('The fake host bridge is in browser mode.');
    const set = this.listeners.get(event) ?? new Set();
    const wrapped = handler as (event: HostEvent) => void;
    set.add(wrapped);
    this.listeners.set(event, set);
    return () => set.delete(wrapped);
  }

  async guardClose(guard: CloseGuard): Promise<Unlisten> {
    if (!this.isDesktop) throw new Error('The fake host bridge is in browser mode.');
    this.closeGuard = guard;
    return () => {
      if (this.closeGuard === guard) this.closeGuard = null;
    };
  }

  /** What the window's close button hears from the page: the guard's answer, or true without a guard. */
  requestClose(): boolean | Promise<boolean> {
    return this.closeGuard ? this.closeGuard() : true;
  }

  openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    return this.answer('plugin:dialog|open', { ...options });
  }

  saveDialog(options: SaveDialogOptions): Promise<string | null> {
    return this.answer('plugin:dialog|save', { ...options });
  }

  async messageDialog(options: MessageDialogOptions): Promise<void> {
    await this.answer('plugin:dialog|message', { ...options });
  }

  async openUrl(url: string): Promise<void> {
    await this.answer('plugin:opener|open_url', { url });
  }

  async restart(): Promise<void> {
    await this.answer('plugin:process|restart', {});
  }

  checkForUpdate(): Promise<UpdateHandle | null> {
    return this.answer('plugin:updater|check', {});
  }

  downloadUpdate(rid: number, onEvent: (event: UpdateDownloadEvent) => void): Promise<void> {
    return downloadWith(
      (handler) => this.listen<UpdateDownloadPayload>(UPDATE_DOWNLOAD_EVENT, handler),
      () => this.answer('plugin:updater|download', { rid }),
      rid,
      onEvent,
    );
  }

  async installUpdate(rid: number): Promise<void> {
    await this.answer('plugin:updater|install', { rid });
  }

  /** Records the call and gives the scripted answer; host commands and framework commands alike. */
  private async answer<T>(command: string, args: Record<string, unknown>): Promise<T> {
    if (!this.isDesktop) throw new Error('The fake host bridge is in browser mode.');
    this.calls.push({ command, args });
    const answer = this.answers.get(command);
    if (!answer) throw `Command ${command} not found`;
    return (await answer.fn(args)) as T;
  }
}

/** Provides `bridge` (default: a desktop-mode fake) as the host bridge of a TestBed. */
export function provideFakeHostBridge(bridge: FakeHostBridge = new FakeHostBridge()): Provider {
  return { provide: HOST_BRIDGE, useValue: bridge };
}
