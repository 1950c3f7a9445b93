import { TestBed } from '@angular/core/testing';
import { beforeEach, describe, expect, it } from 'vitest';
import { TerminalService } from '../runs';
import { CLOUD_CONSOLE } from './cloud-console';
import { ToastService } from '../frame';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { DeployWorkspaceService } from './deploy-workspace.service';

function setUp(host: FakeHostBridge) {
  TestBed.resetTestingModule();
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host), { provide: CLOUD_CONSOLE, useExisting: TerminalService }] });
  return {
    service: TestBed.inject(DeployWorkspaceService),
    toast: TestBed.inject(ToastService),
    terminal: TestBed.inject(TerminalService),
  };
}

const lines = (terminal: TerminalService) => terminal.entries().map((e) => `${e.level}: ${e.message}`);

describe('DeployWorkspaceService', () => {
  beforeEach(() => localStorage.clear());

  it('refuses outside the desktop app', async () => {
    const { service, toast } = setUp(new FakeHostBridge({ isDesktop: false }));
    expect(await service.prepare('cloud')).toBeNull();
    expect(toast.entries().at(-1)).toMatchObject({ summary: 'Desktop only', severity: 'warning' });
  });

  it('unpacks, installs with streamed output and records the version', async () => {
    const host = new FakeHostBridge()
      .handle('prepare_deploy_workspace', { path: '/data/deploy/cloud', version: '1.0.0-beta.7', dependenciesReady: false })
      .handle('run_streamed_command', (args) => {
        host.emit('process-output-event', { requestId: 'other', stream: 'stdout', line: 'not ours' });
        host.emit('process-output-event', { requestId: args['requestId'], stream: 'stdout', line: '\u001b[32madded 1 package\u001b[0m' });
        host.emit('process-output-event', { requestId: args['requestId'], stream: 'stderr', line: 'npm warn old lockfile' });
        host.emit('process-output-event', { requestId: args['requestId'], stream: 'exit', line: 'exit code 0' });
        return { success: true, exitCode: 0 };
      })
      .handle('write_workflow_file', null);
    const { service, toast, terminal } = setUp(host);
    const preparing = service.prepare('cloud');
    expect(service.preparing()).toBe('cloud');
    expect(await service.prepare('cloud-aws')).toBeNull();
    expect(await preparing).toBe('/data/deploy/cloud');
    expect(service.busy()).toBe(false);
    expect(host.callsOf('run_streamed_command')[0]).toEqual({
      requestId: 'deploy-workspace-1',
      cwd: '/data/deploy/cloud',
      program: 'npm',
      args: ['install', '--no-audit', '--no-fund'],
    });
    expect(host.callsOf('write_workflow_file')[0]).toEqual({
      path: '/data/deploy/cloud/.zelkor-runtime-version',
      content: '1.0.0-beta.7\n',
    });
    expect(lines(terminal)).toEqual([
      'info: Deploy runtime 1.0.0-beta.7 unpacked to /data/deploy/cloud',
      'info: $ npm install',
      'info: added 1 package',
      'warning: npm warn old lockfile',
    ]);
    expect(toast.entries().at(-1)).toMatchObject({ summary: 'Deploy runtime ready', detail: 'Dependencies installed.' });
    expect(host.listenerCount('process-output-event')).toBe(0);
  });

  it('skips the install when the dependencies are ready', async () => {
    const host = new FakeHostBridge().handle('prepare_deploy_workspace', { path: 'C:\\rt', version: '1', dependenciesReady: true });
    const { service, toast } = setUp(host);
    expect(await service.prepare('cloud-aws')).toBe('C:\\rt');
    expect(host.callsOf('run_streamed_command')).toHaveLength(0);
    expect(toast.entries().at(-1)).toMatchObject({ detail: 'Dependencies are already installed.' });
  });

  it('reports a failed install and a failing host command', async () => {
    const failing = new FakeHostBridge()
      .handle('prepare_deploy_workspace', { path: 'C:\\rt', version: '2', dependenciesReady: false })
      .handle('run_streamed_command', { success: false, exitCode: null });
    const first = setUp(failing);
    expect(await first.service.prepare('cloud')).toBeNull();
    expect(first.toast.entries().at(-1)).toMatchObject({
      summary: 'Dependency install failed',
      detail: 'npm exited with code ?. The console has the output.',
    });
    const broken = new FakeHostBridge().fail('prepare_deploy_workspace', 'Unknown deploy target: x');
    const second = setUp(broken);
    expect(await second.service.prepare('cloud')).toBeNull();
    expect(second.toast.entries().at(-1)).toMatchObject({
      summary: 'Could not set up the deploy runtime',
      detail: 'Unknown deploy target: x',
    });
  });

  it('a failed marker write only warns in the console', async () => {
    const host = new FakeHostBridge()
      .handle('prepare_deploy_workspace', { path: 'C:\\rt', version: '3', dependenciesReady: false })
      .handle('run_streamed_command', { success: true, exitCode: 0 })
      .fail('write_workflow_file', 'disk full');
    const { service, terminal } = setUp(host);
    expect(await service.prepare('cloud')).toBe('C:\\rt');
    expect(host.callsOf('write_workflow_file')[0]).toMatchObject({ path: 'C:\\rt\\.zelkor-runtime-version' });
    expect(lines(terminal)).toContain('warning: Could not record the runtime version.');
  });
});
