import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DesktopBridgeService } from './desktop-bridge.service';
import { FakeHostBridge, provideFakeHostBridge } from './testing';

function setup(host: FakeHostBridge): DesktopBridgeService {
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host)] });
  return TestBed.inject(DesktopBridgeService);
}

const markdown = { title: 'Export SKILL.md', filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }] };
const spec = { version: 1, id: 'wf-1', name: 'Sales report: Q3/final', graph: { nodes: [], connections: [] }, savedAt: 5 };

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

describe('DesktopBridgeService in a plain browser', () => {
  it.each([
    ['openWorkflowFileDialog', (s: DesktopBridgeService) => s.openWorkflowFileDialog(), 'Opening workflow files'],
    ['saveWorkflowFileDialog', (s: DesktopBridgeService) => s.saveWorkflowFileDialog(spec), 'Saving workflow files'],
    ['selectFolderDialog', (s: DesktopBridgeService) => s.selectFolderDialog('Pick'), 'Selecting folders'],
    ['openTextFileDialog', (s: DesktopBridgeService) => s.openTextFileDialog(markdown), 'Opening files'],
    [
      'saveTextFileDialog',
      (s: DesktopBridgeService) => s.saveTextFileDialog({ ...markdown, defaultPath: 'a.md', content: 'x' }),
      'Saving files',
    ],
  ])('%s refuses with the desktop-only sentence', async (_name, call, action) => {
    const service = setup(new FakeHostBridge({ isDesktop: false }));
    expect(service.isDesktop).toBe(false);
    await expect(call(service)).rejects.toThrowError(`${action} is only available in the desktop app.`);
  });

  it('osVersion answers the browser platform without asking the host', async () => {
    const host = new FakeHostBridge({ isDesktop: false });
    const service = setup(host);
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('  Linux x86_64 ');
    await expect(service.osVersion()).resolves.toBe('Linux x86_64');
    expect(host.calls).toEqual([]);
  });

  it('osVersion answers "unknown" when the browser names no platform', async () => {
    const service = setup(new FakeHostBridge({ isDesktop: false }));
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('');
    await expect(service.osVersion()).resolves.toBe('unknown');
  });
});

describe('DesktopBridgeService in the desktop host', () => {
  it('asks the host for the OS version once and keeps the answer', async () => {
    const host = new FakeHostBridge().handle('os_version', '  Debian GNU/Linux 12 (bookworm)\n');
    const service = setup(host);
    await expect(service.osVersion()).resolves.toBe('Debian GNU/Linux 12 (bookworm)');
    await expect(service.osVersion()).resolves.toBe('Debian GNU/Linux 12 (bookworm)');
    expect(host.callsOf('os_version')).toHaveLength(1);
  });

  it.each([
    ['fails', (h: FakeHostBridge) => h.fail('os_version', 'boom')],
    ['answers blank', (h: FakeHostBridge) => h.handle('os_version', '   ')],
    ['answers a non-string', (h: FakeHostBridge) => h.handle('os_version', 12)],
  ])('falls back to the browser platform when os_version %s', async (_label, script) => {
    const host = new FakeHostBridge();
    script(host);
    const service = setup(host);
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    await expect(service.osVersion()).resolves.toBe('Linux x86_64');
    await service.osVersion();
    expect(host.callsOf('os_version')).toHaveLength(1);
  });

  it('saves with the suggested name and 2-space JSON, and opens the same value back', async () => {
    const files = new Map<string, string>();
    const host = new FakeHostBridge()
      .handle('plugin:dialog|save', (args) => `/home/u/${String(args['defaultPath'])}`)
      .handle('write_workflow_file', (args) => void files.set(String(args['path']), String(args['content'])))
      .handle('plugin:dialog|open', '/home/u/Sales report Q3final.zelkor.json')
      .handle('read_workflow_file', (args) => files.get(String(args['path'])));
    const service = setup(host);

    await expect(service.saveWorkflowFileDialog(spec)).resolves.toBe('/home/u/Sales report Q3final.zelkor.json');
    expect(host.callsOf('plugin:dialog|save')).toEqual([
      {
        title: 'Export workflow',
        defaultPath: 'Sales report Q3final.zelkor.json',
        filters: [{ name: 'Zelkor Workflow', extensions: ['zelkor.json'] }],
      },
    ]);
    expect(files.get('/home/u/Sales report Q3final.zelkor.json')).toBe(JSON.stringify(spec, null, 2));

    const opened = await service.openWorkflowFileDialog();
    expect(opened).toEqual({ path: '/home/u/Sales report Q3final.zelkor.json', spec });
    expect(host.callsOf('plugin:dialog|open')).toEqual([
      {
        title: 'Open workflow',
        multiple: false,
        directory: false,
        filters: [{ name: 'Zelkor Workflow', extensions: ['zelkor.json', 'json'] }],
      },
    ]);
  });

  it.each([
    ['open', (s: DesktopBridgeService) => s.openWorkflowFileDialog(), 'plugin:dialog|open'],
    ['save', (s: DesktopBridgeService) => s.saveWorkflowFileDialog(spec), 'plugin:dialog|save'],
    ['folder', (s: DesktopBridgeService) => s.selectFolderDialog('Export folder'), 'plugin:dialog|open'],
    ['text open', (s: DesktopBridgeService) => s.openTextFileDialog(markdown), 'plugin:dialog|open'],
    [
      'text save',
      (s: DesktopBridgeService) => s.saveTextFileDialog({ ...markdown, defaultPath: 'a.md', content: 'x' }),
      'plugin:dialog|save',
    ],
  ])('a cancelled %s dialog answers null and touches no file', async (_label, call, dialog) => {
    const host = new FakeHostBridge().handle(dialog, null);
    const service = setup(host);
    await expect(call(service)).resolves.toBeNull();
    expect(host.calls.map((c) => c.command)).toEqual([dialog]);
  });

  it('writes a text file at the answered path with the given title, filter and name, and reads it back unchanged', async () => {
    const files = new Map<string, string>();
    const host = new FakeHostBridge()
      .handle('plugin:dialog|save', (args) => `/home/u/${String(args['defaultPath'])}`)
      .handle('write_workflow_file', (args) => void files.set(String(args['path']), String(args['content'])))
      .handle('plugin:dialog|open', '/home/u/tone.SKILL.md')
      .handle('read_workflow_file', (args) => files.get(String(args['path'])));
    const service = setup(host);
    const content = '---\nname: Tone\n---\n\nBody\n';
    await expect(service.saveTextFileDialog({ ...markdown, defaultPath: 'tone.SKILL.md', content })).resolves.toBe('/home/u/tone.SKILL.md');
    expect(host.callsOf('plugin:dialog|save')).toEqual([
      { title: 'Export SKILL.md', defaultPath: 'tone.SKILL.md', filters: markdown.filters },
    ]);
    await expect(service.openTextFileDialog({ ...markdown, title: 'Import a SKILL.md file' })).resolves.toEqual({
      path: '/home/u/tone.SKILL.md',
      text: content,
    });
    expect(host.callsOf('plugin:dialog|open')).toEqual([
      { title: 'Import a SKILL.md file', multiple: false, directory: false, filters: markdown.filters },
    ]);
  });

  it('refuses an opened file that is not a workflow with a sentence', async () => {
    const host = new FakeHostBridge()
      .handle('plugin:dialog|open', '/tmp/package.json')
      .handle('read_workflow_file', '{"name":"x","version":"1.0.0"}');
    const service = setup(host);
    await expect(service.openWorkflowFileDialog()).rejects.toThrowError(
      'The file "/tmp/package.json" is not a Zelkor workflow: its version is "1.0.0", not 1.',
    );
  });

  it('passes the host read and write errors on unchanged', async () => {
    const host = new FakeHostBridge()
      .handle('plugin:dialog|open', '/gone.zelkor.json')
      .fail('read_workflow_file', "Could not read workflow '/gone.zelkor.json': No such file or directory")
      .handle('plugin:dialog|save', '/ro/x.zelkor.json')
      .fail('write_workflow_file', "Could not write workflow '/ro/x.zelkor.json': Permission denied");
    const service = setup(host);
    await expect(service.openWorkflowFileDialog()).rejects.toBe("Could not read workflow '/gone.zelkor.json': No such file or directory");
    await expect(service.saveWorkflowFileDialog(spec)).rejects.toBe("Could not write workflow '/ro/x.zelkor.json': Permission denied");
  });

  it('picks one folder with the given title', async () => {
    const host = new FakeHostBridge().handle('plugin:dialog|open', '/home/u/library');
    const service = setup(host);
    await expect(service.selectFolderDialog('Library export folder')).resolves.toBe('/home/u/library');
    expect(host.callsOf('plugin:dialog|open')).toEqual([{ title: 'Library export folder', multiple: false, directory: true }]);
  });
});
