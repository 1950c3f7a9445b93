import { Injectable, computed, inject, signal } from '@angular/core';
import { CLOUD_CONSOLE } from './cloud-console';
import { ToastService } from '../frame';
import { DesktopBridgeService, hostErrorText } from '../shell';
import type { DeployWorkspace, ProcessResult } from '../shell/logic';
export type { DeployWorkspace, ProcessResult };

export type DeployTarget = 'cloud' | 'cloud-aws';

interface ProcessOutputEvent {
  requestId: string;
  stream: 'stdout' | 'stderr' | 'exit';
  line: string;
}

/** Unpacks a target's deploy runtime into the data folder and installs its dependencies. */
@Injectable({ providedIn: 'root' })
export class DeployWorkspaceService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly toast = inject(ToastService);
  private readonly terminal = inject(CLOUD_CONSOLE);
  private readonly preparingState = signal<DeployTarget | null>(null);
  private commandCounter = 0;

  readonly preparing = this.preparingState.asReadonly();
  readonly busy = computed(() => this.preparingState() !== null);

  /** The runtime folder's path, or null when nothing was prepared. */
  async prepare(target: DeployTarget): Promise<string | null> {
    if (!this.desktopBridge.isDesktop) {
      this.toast.warning('Desktop only', 'Setting up the deploy runtime writes to disk and runs npm - use the desktop app.');
      return null;
    }
    if (this.preparingState() !== null) return null;
    this.preparingState.set(target);
    this.terminal.open('run');
    try {
      const workspace = await this.desktopBridge.invoke('prepare_deploy_workspace', { target });
      this.terminal.append('run', 'info', `Deploy runtime ${workspace.version} unpacked to ${workspace.path}`);
      if (workspace.dependenciesReady) {
        this.toast.success('Deploy runtime ready', 'Dependencies are already installed.');
        return workspace.path;
      }
      return (await this.installDependencies(workspace)) ? workspace.path : null;
    } catch (error) {
      this.toast.error('Could not set up the deploy runtime', hostErrorText(error));
      return null;
    } finally {
      this.preparingState.set(null);
    }
  }

  async installDependencies(workspace: DeployWorkspace): Promise<boolean> {
    this.terminal.append('run', 'info', '$ npm install');
    const result = await this.runInstall(workspace.path);
    if (!result.success) {
      this.toast.error('Dependency install failed', `npm exited with code ${result.exitCode ?? '?'}. The console has the output.`);
      return false;
    }
    const separator = workspace.path.includes('\\') ? '\\' : '/';
    try {
      await this.desktopBridge.invoke('write_workflow_file', {
        path: `${workspace.path}${separator}.zelkor-runtime-version`,
        content: `${workspace.version}\n`,
      });
    } catch {
      this.terminal.append('run', 'warning', 'Could not record the runtime version.');
    }
    this.toast.success('Deploy runtime ready', 'Dependencies installed.');
    return true;
  }

  runInstall(path: string): Promise<ProcessResult> {
    this.commandCounter += 1;
    return this.desktopBridge.invokeStreaming({
      event: 'process-output-event',
      command: 'run_streamed_command',
      requestId: `deploy-workspace-${this.commandCounter}`,
      args: { cwd: path, program: 'npm', args: ['install', '--no-audit', '--no-fund'] },
      onEvent: (event: ProcessOutputEvent) => {
        if (event.stream === 'exit') return;
        this.terminal.append('run', event.stream === 'stderr' ? 'warning' : 'info', event.line);
      },
    });
  }
}
