import { Injectable, inject, signal } from '@angular/core';
import { CLOUD_CONSOLE } from './cloud-console';
import { ConfirmDialogService, ToastService } from '../frame';
import { DesktopBridgeService, USAGE_COUNTERS, hostErrorText } from '../shell';
import { AwsDeployConfig } from './aws-config.service';
import { SENTINEL_TOO_LARGE, SentinelCollector, deployOutputsOf, isSentinelLine } from './aws-sentinel.logic';
import { AWS_SESSION_EXPIRED_EXIT_CODE } from './cloud-endpoints.logic';
import type { CloudCommand } from './cloud-providers.logic';
import type { EgressSummary } from './deploy.logic';

export interface AwsCommandResult {
  success: boolean;
  exitCode: number | null;
}

interface ProcessOutputEvent {
  requestId: string;
  stream: 'stdout' | 'stderr' | 'exit';
  line: string;
}

const NOT_DESKTOP = 'AWS commands require the desktop app - the browser preview cannot deploy.';

const command = (cwd: string, verb: string): CloudCommand => ({ program: 'npx', args: ['zelkor-aws', verb], cwd });
const commandLine = (c: CloudCommand): string => `$ ${c.program} ${c.args.join(' ')}`;

/** "Plan failed" for ["zelkor-aws", "plan"], "AWS command failed" without a verb. */
function failureTitle(c: CloudCommand): string {
  const verb = c.args[1];
  return verb ? `${verb.charAt(0).toUpperCase()}${verb.slice(1)} failed` : 'AWS command failed';
}

/**
 * Plan and deploy into the user's own AWS account, and the deploy tool's other single commands, one at a time,
 * their output on the console's run tab. Failures end as toasts; nothing here throws.
 */
@Injectable({ providedIn: 'root' })
export class AwsCliService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly config = inject(AwsDeployConfig);
  private readonly terminal = inject(CLOUD_CONSOLE);
  private readonly toast = inject(ToastService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly runningState = signal(false);
  private counter = 0;

  readonly running = this.runningState.asReadonly();

  /** One command of the tool, unless another is running. */
  async runCommand(c: CloudCommand): Promise<AwsCommandResult> {
    if (!this.desktopBridge.isDesktop) {
      this.toast.warning('Desktop only', NOT_DESKTOP);
      return { success: false, exitCode: null };
    }
    if (this.runningState()) {
      this.toast.warning('Command already running', 'Wait for the current AWS command to finish or cancel it.');
      return { success: false, exitCode: null };
    }
    this.runningState.set(true);
    this.terminal.open('run');
    try {
      this.terminal.append('run', 'info', commandLine(c));
      const result = await this.executeStreamedCommand(c);
      if (!result.success && result.exitCode !== null) this.reportExitFailure(failureTitle(c), result.exitCode);
      return result;
    } finally {
      this.runningState.set(false);
    }
  }

  /** Plans, asks, then deploys and stores the endpoints the deploy reports. */
  async planAndDeploy(folder: string, cdkEntryExists: boolean, egressSummary: EgressSummary): Promise<void> {
    if (!this.desktopBridge.isDesktop) {
      this.toast.warning('Desktop only', NOT_DESKTOP);
      return;
    }
    if (!folder) {
      this.toast.warning('Set up the deploy runtime', 'Settings > Cloud > Deploy runtime unpacks the CDK application this app ships with.');
      return;
    }
    if (!cdkEntryExists) {
      this.toast.warning(
        'CDK entry point missing',
        'The runtime folder holds no CDK application. Set up the runtime files again in Settings.',
      );
      return;
    }
    if (this.runningState()) return;
    this.runningState.set(true);
    this.terminal.open('run');
    try {
      this.writeEgressAllowList(egressSummary);
      const plan = command(folder, 'plan');
      this.terminal.append('run', 'info', commandLine(plan));
      const planned = await this.executeStreamedCommand(plan);
      if (!planned.success) {
        this.reportExitFailure('Plan failed', planned.exitCode);
        return;
      }
      const go = await this.confirm.confirm({
        title: 'Deploy to AWS',
        message: 'The plan completed successfully. Deploy these changes to your AWS account?',
        confirmLabel: 'Deploy',
        cancelLabel: 'Cancel',
      });
      if (!go) {
        this.terminal.append('run', 'info', 'Deploy cancelled by the operator.');
        return;
      }
      this.counters.count('deploy.started:aws');
      const deploy = command(folder, 'deploy');
      this.terminal.append('run', 'info', commandLine(deploy));
      const lines = new SentinelCollector();
      const deployed = await this.executeStreamedCommand(deploy, (line) => lines.add(line));
      if (deployed.success) {
        this.toast.success('Deployed', 'AWS infrastructure updated.');
        await this.discoverEndpoints(folder, lines.overflowed ? [] : lines.lines);
      } else {
        this.counters.recordError('deploy');
        this.reportExitFailure('Deploy failed', deployed.exitCode);
      }
    } finally {
      this.runningState.set(false);
    }
  }

  /** Runs a program, its sentinel lines to `sink` (or dropped), every other line to the run tab. */
  async executeStreamedCommand(c: CloudCommand, sink?: (line: string) => void): Promise<AwsCommandResult> {
    this.counter += 1;
    const requestId = `aws-${this.counter}`;
    try {
      const result = await this.desktopBridge.invokeStreaming({
        event: 'process-output-event',
        command: 'run_streamed_command',
        requestId,
        args: { cwd: c.cwd, program: c.program, args: [...c.args] },
        onEvent: (event: ProcessOutputEvent) => {
          if (event.stream === 'exit') return;
          if (event.stream === 'stdout' && isSentinelLine(event.line)) {
            sink?.(event.line);
            return;
          }
          this.terminal.append('run', event.stream === 'stderr' ? 'warning' : 'info', event.line);
        },
      });
      return { success: result.success, exitCode: result.exitCode };
    } catch (error) {
      this.toast.error('AWS command failed', hostErrorText(error));
      return { success: false, exitCode: null };
    }
  }

  reportExitFailure(title: string, exitCode: number | null): void {
    this.toast.error(
      title,
      exitCode === AWS_SESSION_EXPIRED_EXIT_CODE
        ? 'Authentication failed. Run `aws sso login` to refresh your session, then try again.'
        : `Command exited with code ${exitCode ?? '?'}.`,
    );
  }

  /** Stores the endpoints found in a deploy's output, asking the tool for them once when the output has none. */
  async discoverEndpoints(folder: string, sentinelLines: readonly string[]): Promise<void> {
    let outputs = deployOutputsOf(sentinelLines);
    if (!outputs) {
      const again = command(folder, 'outputs');
      this.terminal.append('run', 'info', commandLine(again));
      const lines = new SentinelCollector();
      await this.executeStreamedCommand(again, (line) => lines.add(line));
      if (lines.overflowed) this.terminal.append('run', 'warning', SENTINEL_TOO_LARGE);
      outputs = deployOutputsOf(lines.lines);
    }
    const missing = [...(outputs?.triggerApiUrl ? [] : ['TriggerApiUrl']), ...(outputs?.monitorApiUrl ? [] : ['MonitorApiUrl'])];
    if (!outputs || missing.length > 0) {
      this.toast.warning(
        'Deploy output missing',
        `The stack did not return ${missing.join(' and ')}. The stored endpoint values are unchanged.`,
      );
      return;
    }
    await this.config.applyDiscoveredEndpoints(outputs);
  }

  /** Reports the hosts a deployed workflow reaches; the settings file keeps its allow-list empty. */
  writeEgressAllowList(summary: EgressSummary): void {
    const count = summary.hosts.length;
    if (count === 0) this.terminal.append('run', 'info', 'Egress allow-list: no hostnames derived');
    else {
      this.terminal.append('run', 'info', `Egress allow-list: ${count} ${count === 1 ? 'host' : 'hosts'}`);
      for (const host of summary.hosts) this.terminal.append('run', 'info', `  ${host}`);
    }
    for (const node of summary.undeterminable) {
      const name = node.nodeName || node.nodeId || 'unknown node';
      this.terminal.append('run', 'warning', `Egress allow-list: could not derive hostname for "${name}"`);
    }
    if (summary.capped) this.terminal.append('run', 'warning', 'Egress allow-list: capped at 200 entries, additional hosts were dropped');
  }
}
