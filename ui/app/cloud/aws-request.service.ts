import { Injectable, inject, signal } from '@angular/core';
import { ToastService } from '../frame';
import { DesktopBridgeService, hostErrorText } from '../shell';
import { AwsDeployConfig } from './aws-config.service';
import {
  SENTINEL_TOO_LARGE,
  SentinelCollector,
  decodeSentinelEnvelope,
  isSentinelLine,
  readHttpResponse,
  readMonitorUrl,
  type AwsHttpResponse,
} from './aws-sentinel.logic';
import { AWS_SESSION_EXPIRED_EXIT_CODE } from './cloud-endpoints.logic';

/** Why an AWS call was not made, or how it failed. */
export type AwsRequestFailureKind = 'not-desktop' | 'not-configured' | 'auth' | 'transport' | 'envelope';

export interface AwsFailure {
  kind: AwsRequestFailureKind;
  message: string;
}

export type AwsSendResult = { ok: true; response: AwsHttpResponse } | ({ ok: false } & AwsFailure);

export type AwsMonitorUrlResult = { ok: true; url: string } | { ok: false; message: string };

/** What one verb of the tool left behind. */
export interface AwsVerbResult {
  invoked: boolean;
  exitCode: number | null;
  sentinelLines: string[];
  stderr: string;
  /** The sentinel lines went past their bound and were dropped. */
  overflowed: boolean;
}

export const AWS_NOT_DESKTOP = 'AWS calls require the desktop app. The browser preview cannot reach your Trigger API.';
export const AWS_NOT_CONFIGURED = 'Set up the deploy runtime in Settings so the Studio can reach your AWS deployment.';
export const AWS_SESSION_EXPIRED = 'AWS session expired. Run `aws sso login`, then try again.';
export const AWS_NOT_UNDER_TRIGGER = 'The AWS request address is not under your Trigger API URL.';

const STDERR_LIMIT = 1000;
/** Enough standard-error text for the shown part, whatever blank lines lead it. */
const STDERR_KEPT = 64 * 1024;
const METHODS = new Set(['GET', 'POST', 'PUT', 'DELETE']);

interface ProcessOutputEvent {
  requestId: string;
  stream: 'stdout' | 'stderr' | 'exit';
  line: string;
}

/** The address as the tool gets it, when it lies under the Trigger API URL (dot segments resolved first). */
export function addressUnderTrigger(url: string, trigger: string): string | null {
  if (trigger === '') return null;
  let target: URL;
  let base: URL;
  try {
    target = new URL(url);
    base = new URL(trigger);
  } catch {
    return null;
  }
  if (target.protocol !== 'https:' || target.origin !== base.origin || target.username !== '' || target.password !== '') return null;
  const root = base.pathname.replace(/\/$/, '');
  const under = target.pathname === root || target.pathname.startsWith(`${root}/`);
  return under ? target.href : null;
}

/** The texts a failed request's standard error must not show: the body, and a secret value inside it. */
function secretsOf(body: string): string[] {
  const found = body.trim() === '' ? [] : [body];
  try {
    const value = (JSON.parse(body) as { value?: unknown } | null)?.value;
    if (typeof value === 'string' && value !== '') found.push(value);
  } catch {
    // A body that is not JSON is redacted whole.
  }
  return found.sort((a, b) => b.length - a.length);
}

const redact = (text: string, secrets: readonly string[]): string =>
  secrets.reduce((out, secret) => out.split(secret).join('[redacted]'), text);

/**
 * The cloud client's way to an AWS deployment: one verb of the deploy runtime's "zelkor-aws" tool per call, run
 * under the user's AWS session, its answer framed in sentinel lines. Nothing of a request reaches the console.
 */
@Injectable({ providedIn: 'root' })
export class AwsRequestService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly config = inject(AwsDeployConfig);
  private readonly toast = inject(ToastService);
  private readonly inFlightState = signal(0);
  private counter = 0;

  /** The number of verbs running. */
  readonly inFlight = this.inFlightState.asReadonly();

  /** Why no AWS call can be made here, or null. */
  refuseUnusableEnvironment(): AwsFailure | null {
    if (!this.desktopBridge.isDesktop) return { kind: 'not-desktop', message: AWS_NOT_DESKTOP };
    if (this.config.cloudAwsDirectory() === '') return { kind: 'not-configured', message: AWS_NOT_CONFIGURED };
    return null;
  }

  /** One HTTP request to the deployment's Trigger API, signed by the tool. */
  async send(url: string, request: { method: string; body?: string }): Promise<AwsSendResult> {
    this.inFlightState.update((n) => n + 1);
    try {
      const refusal = this.refuseUnusableEnvironment();
      if (refusal) return { ok: false, ...refusal };
      // The tool signs with the user's AWS session, so it is handed only the deployment's own addresses.
      const trigger = this.config.triggerApiUrlValid() ? this.config.triggerApiUrl() : '';
      const address = addressUnderTrigger(url, trigger);
      if (address === null || !METHODS.has(request.method)) return { ok: false, kind: 'transport', message: AWS_NOT_UNDER_TRIGGER };
      const body = request.body ?? '';
      const result = await this.runVerb(['zelkor-aws', 'request', address, request.method], body);
      const failure = this.failureFromExit({ ...result, stderr: redact(result.stderr, secretsOf(body)) });
      if (failure) return { ok: false, ...failure };
      if (result.overflowed) return { ok: false, kind: 'envelope', message: SENTINEL_TOO_LARGE };
      const decoded = decodeSentinelEnvelope(result.sentinelLines);
      if (!decoded.ok) return { ok: false, kind: 'envelope', message: decoded.error };
      const response = readHttpResponse(decoded.payload);
      if (!response) {
        return { ok: false, kind: 'envelope', message: 'The request verb returned an envelope that is not an HTTP response.' };
      }
      return { ok: true, response };
    } finally {
      this.inFlightState.update((n) => n - 1);
    }
  }

  /** The address of a deployed workflow's live monitor. */
  async monitorUrl(workflowId: string): Promise<AwsMonitorUrlResult> {
    this.inFlightState.update((n) => n + 1);
    try {
      const refusal = this.refuseUnusableEnvironment();
      if (refusal) return { ok: false, message: refusal.message };
      const result = await this.runVerb(['zelkor-aws', 'monitor-url', workflowId], '');
      const failure = this.failureFromExit(result);
      if (failure) return { ok: false, message: failure.message };
      if (result.overflowed) return { ok: false, message: SENTINEL_TOO_LARGE };
      const decoded = decodeSentinelEnvelope(result.sentinelLines);
      if (!decoded.ok) return { ok: false, message: decoded.error };
      const url = readMonitorUrl(decoded.payload);
      return url ? { ok: true, url } : { ok: false, message: 'The monitor-url verb returned an envelope that carries no URL.' };
    } finally {
      this.inFlightState.update((n) => n - 1);
    }
  }

  /** Runs one verb in the runtime folder: its sentinel lines and standard error are kept, the rest dropped. */
  async runVerb(args: readonly string[], stdin: string): Promise<AwsVerbResult> {
    this.counter += 1;
    const requestId = `aws-req-${this.counter}`;
    const sentinels = new SentinelCollector();
    const stderr: string[] = [];
    let stderrSize = 0;
    const collected = () => {
      let text = stderr.join('\n').trim();
      if (text.length > STDERR_LIMIT) text = `${text.slice(0, STDERR_LIMIT)}...`;
      return { sentinelLines: sentinels.lines, stderr: text, overflowed: sentinels.overflowed };
    };
    try {
      const result = await this.desktopBridge.invokeStreaming({
        event: 'process-output-event',
        command: 'run_streamed_command',
        requestId,
        args: { cwd: this.config.cloudAwsDirectory(), program: 'npx', args: [...args], stdinData: stdin },
        onEvent: (event: ProcessOutputEvent) => {
          if (event.stream === 'stderr') {
            if (stderrSize < STDERR_KEPT) {
              stderr.push(event.line);
              stderrSize += event.line.length + 1;
            }
          } else if (event.stream === 'stdout' && isSentinelLine(event.line)) {
            sentinels.add(event.line);
          }
        },
      });
      return { invoked: true, exitCode: result.exitCode, ...collected() };
    } catch (error) {
      return { invoked: false, exitCode: null, ...collected(), stderr: hostErrorText(error) };
    }
  }

  /** What a finished verb's exit means, or null when it succeeded. An expired session also shows a toast. */
  failureFromExit(result: Pick<AwsVerbResult, 'invoked' | 'exitCode' | 'stderr'>): AwsFailure | null {
    if (result.exitCode === AWS_SESSION_EXPIRED_EXIT_CODE) {
      this.toast.error('AWS session expired', AWS_SESSION_EXPIRED);
      return { kind: 'auth', message: AWS_SESSION_EXPIRED };
    }
    if (!result.invoked) return { kind: 'transport', message: result.stderr || 'The AWS CLI could not be started.' };
    if (result.exitCode !== 0) {
      const code = result.exitCode === null ? 'terminated' : `code ${result.exitCode}`;
      return { kind: 'transport', message: result.stderr || `The AWS CLI exited with ${code}.` };
    }
    return null;
  }
}
