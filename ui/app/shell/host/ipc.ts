/** A host event as the page receives it. */
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

/** Removes a host-event subscription. */
export type Unlisten = () => void;

/**
 * Asked before the desktop window closes: true lets it close, false keeps it, and a promise of either stands for
 * a question the page puts to its user first.
 */
export type CloseGuard = () => boolean | Promise<boolean>;

/**
 * The object the desktop host injects before any page script runs. Its presence is what tells the
 * desktop app apart from a plain browser page.
 */
export interface ZelkorIpc {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<Unlisten>;
  /** The one guard the host asks before its window closes (a later one takes its place). */
  guardClose?(guard: CloseGuard): Promise<Unlisten>;
}

declare global {
  interface Window {
    __ZELKOR_IPC__?: ZelkorIpc;
  }
}

/** The injected host object, or null in a plain browser (or without a window, as in some tests). */
export function findIpc(): ZelkorIpc | null {
  if (typeof window === 'undefined') return null;
  const ipc = window.__ZELKOR_IPC__;
  return ipc && typeof ipc.invoke === 'function' && typeof ipc.listen === 'function' ? ipc : null;
}

export function requireIpc(): ZelkorIpc {
  const ipc = findIpc();
  if (!ipc) throw new Error('The desktop host is not available in this page.');
  return ipc;
}
