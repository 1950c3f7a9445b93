import { InjectionToken } from '@angular/core';
import type { RunEvent } from '../engine';

/** How the editor answers a deployed run's gates through the live monitor. */
export interface RemoteSenders {
  remoteApprovalSender(requestId: string, approved: boolean): void;
  remoteQuestionSender(requestId: string, response: unknown): void;
  remoteEventSender(correlationKey: string, payload: unknown): void;
}

/**
 * What the live monitor needs of the run controller, which sits above the cloud: `apply` draws a deployed run's
 * event as if the run were local, and the senders route the runs panel's answers to the cloud while connected.
 */
export interface DeployedRunController {
  apply(event: RunEvent): void;
  setRemoteSenders(senders: RemoteSenders | null): void;
}

/** Bound by the root to the run controller; unbound, the monitor's events are drawn nowhere. */
export const DEPLOYED_RUN_CONTROLLER = new InjectionToken<DeployedRunController>('DEPLOYED_RUN_CONTROLLER', {
  providedIn: 'root',
  factory: () => ({ apply: () => undefined, setRemoteSenders: () => undefined }),
});

/** The part of a browser WebSocket the monitor uses. */
export interface MonitorSocket {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

/** Opens the monitor's socket; tests give a fake. */
export const MONITOR_SOCKET = new InjectionToken<(url: string) => MonitorSocket>('MONITOR_SOCKET', {
  providedIn: 'root',
  factory: () => (url: string) => new WebSocket(url) as unknown as MonitorSocket,
});

/** `WebSocket.OPEN`, without reaching for the DOM global in tests. */
export const SOCKET_OPEN = 1;
