import { Injectable, computed, inject, signal } from '@angular/core';
import { DesktopBridgeService } from '../shell';

/** Why an AWS call was not made, or how it failed. */
export type AwsRequestFailureKind = 'not-desktop' | 'not-configured' | 'auth' | 'transport' | 'envelope';

export type AwsSendResult =
  | { ok: true; response: { status: number; headers: Record<string, string>; body: string } }
  | { ok: false; kind: AwsRequestFailureKind; message: string };

export type AwsMonitorUrlResult = { ok: true; url: string } | { ok: false; message: string };

export const AWS_NOT_DESKTOP = 'AWS calls require the desktop app. The browser preview cannot reach your Trigger API.';
export const AWS_NOT_CONFIGURED = 'Set up the deploy runtime in Settings so the Studio can reach your AWS deployment.';

/**
 * The AWS deploy settings. Until they can be edited nothing is set, so the "aws" provider stays unconfigured:
 * no runtime folder, no Trigger API URL, never valid.
 */
@Injectable({ providedIn: 'root' })
export class AwsDeployConfig {
  readonly cloudAwsDirectory = signal('').asReadonly();
  readonly triggerApiUrl = signal('').asReadonly();
  readonly monitorApiUrl = signal('').asReadonly();
  readonly valid = computed(() => false);
}

/**
 * The cloud client's way to an AWS deployment (through the deploy runtime's "zelkor-aws" tool). Without a
 * runtime folder every request is refused before anything runs.
 */
@Injectable({ providedIn: 'root' })
export class AwsRequestService {
  private readonly desktopBridge = inject(DesktopBridgeService);

  /** Why no AWS call can be made here. Nothing runs the deploy tool's request verbs yet, so every call is refused. */
  refuseUnusableEnvironment(): { kind: AwsRequestFailureKind; message: string } {
    if (!this.desktopBridge.isDesktop) return { kind: 'not-desktop', message: AWS_NOT_DESKTOP };
    return { kind: 'not-configured', message: AWS_NOT_CONFIGURED };
  }

  async send(_url: string, _request: { method: string; body?: string }): Promise<AwsSendResult> {
    return { ok: false, ...this.refuseUnusableEnvironment() };
  }

  async monitorUrl(_workflowId: string): Promise<AwsMonitorUrlResult> {
    return { ok: false, message: this.refuseUnusableEnvironment().message };
  }
}
