/**
 * The workflow's own run notifications: a finished, failed or guard-breached run posts one JSON message to the
 * workflow's chosen endpoint, with the connection's authentication, retried a little.
 */
import { applyConnectionAuth, type DataRequest, type DataResponse, type ResolvedConnection } from '../connections/logic';
import type { RunEvent, RunRedactor } from '../engine';
import type { WorkflowNotificationEvent, WorkflowNotifications } from '../workflow/logic';

export const NOTIFY_ATTEMPTS = 3;
export const NOTIFY_BACKOFF_MS = 250;
const NOTIFY_TIMEOUT_MS = 30000;
const NOTIFY_MAX_RESPONSE_BYTES = 4194304;
const DETAIL_MAX = 512;

export interface NotificationDeps {
  resolve(connectionId: string): Promise<ResolvedConnection>;
  send(request: DataRequest): Promise<DataResponse>;
  redactor: RunRedactor;
  /** Problems-console warnings. */
  warn(text: string): void;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

export interface NotificationRun {
  runId: string | null;
  workflowId: string | null;
  workflowName: string;
}

export function notificationTrigger(event: RunEvent): WorkflowNotificationEvent | null {
  if (event.type === 'run-failed') return 'failure';
  if (event.type === 'run-completed') return 'completion';
  if (event.type === 'assert-breached') return 'guard-breach';
  return null;
}

const isHttpUrl = (text: string): boolean => /^https?:\/\/\S+$/i.test(text);

function joinUrl(base: string, path: string): string {
  if (path === '') return base;
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}

function detailOf(trigger: WorkflowNotificationEvent, event: RunEvent): string {
  if (trigger === 'failure') return String(event['error'] ?? '');
  if (trigger === 'completion') return 'Run completed.';
  const node = String(event.nodeName ?? event.nodeId ?? '');
  return `${node}: ${String(event['assertion'] ?? '')} — ${String(event['message'] ?? '')} (${String(event['severity'] ?? '')})`;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Sends the notification an event calls for, if the settings ask for it; never throws. */
export async function sendWorkflowNotification(
  event: RunEvent,
  settings: WorkflowNotifications | undefined,
  run: NotificationRun,
  deps: NotificationDeps,
): Promise<void> {
  const trigger = notificationTrigger(event);
  if (!trigger || !settings?.on?.includes(trigger)) return;
  const { redactor } = deps;
  let connection: ResolvedConnection | null = null;
  if (typeof settings.connectionId === 'string' && settings.connectionId !== '') {
    try {
      connection = await deps.resolve(settings.connectionId);
      redactor.addLiterals(Object.values(connection.secrets));
    } catch (error) {
      deps.warn(`Workflow notification for "${trigger}" was not delivered: ${redactor(errorText(error))}`);
      return;
    }
  }
  const recipient = typeof settings['to'] === 'string' ? settings['to'].trim() : '';
  const config = connection?.config ?? {};
  let target: string | null = null;
  if (isHttpUrl(recipient)) target = recipient;
  else if (config['notifyUrl']) target = config['notifyUrl'];
  else if (config['baseUrl']) target = joinUrl(config['baseUrl'], config['notifyPath'] ?? '');
  if (!target) {
    deps.warn(
      `Workflow notification for "${trigger}" has no delivery target: set the notification recipient to an https URL, or give the connection a notifyUrl or baseUrl.`,
    );
    return;
  }
  const body = {
    trigger,
    runId: run.runId,
    workflowId: run.workflowId,
    workflowName: run.workflowName,
    environment: 'local',
    ...(recipient !== '' && recipient !== target ? { to: recipient } : {}),
    detail: redactor(detailOf(trigger, event)).slice(0, DETAIL_MAX),
    at: new Date((deps.now ?? Date.now)()).toISOString(),
  };
  const request: DataRequest = {
    url: target,
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    timeoutMs: NOTIFY_TIMEOUT_MS,
    maxResponseBytes: NOTIFY_MAX_RESPONSE_BYTES,
  };
  if (connection) applyConnectionAuth(request, connection);
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  let lastError = '';
  for (let attempt = 1; attempt <= NOTIFY_ATTEMPTS; attempt++) {
    try {
      const response = await deps.send({ ...request, headers: { ...request.headers } });
      if (response.status >= 200 && response.status < 300) return;
      lastError = `HTTP ${response.status}`;
    } catch (error) {
      lastError = redactor(errorText(error));
    }
    if (attempt < NOTIFY_ATTEMPTS) await sleep(NOTIFY_BACKOFF_MS * attempt);
  }
  deps.warn(`Workflow notification for "${trigger}" failed after ${NOTIFY_ATTEMPTS} attempts (${lastError}).`);
}
