import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../frame';
import { SettingsService } from '../settings';
import { MemoryWorkflowStorage, savedSpec, setupWorkflowTestBed, teardownWorkflowTestBed } from './testing/workflow-fakes';
import { LIBRARY_MANIFEST_FILE, buildLibraryManifest, exportFolder, libraryFileName, libraryRewriteKey } from './library-export.logic';
import { LIBRARY_DEPLOYMENTS, LIBRARY_DOWNLOAD, LIBRARY_REWRITE_DELAY_MS, LibraryExportService } from './library-export.service';
import { WorkflowService } from './workflow.service';

afterEach(() => {
  vi.useRealTimers();
  teardownWorkflowTestBed();
});

describe('libraryFileName', () => {
  const sixty = 'a'.repeat(60);
  it.each([
    ['punctuation dropped, space runs as one dash', '  Weekly   report!  ', 'wf-abc', 'Weekly-report-wf-abc.zelkor.json'],
    ['a 60-letter name is cut to 48', sixty, 'wf-1', `${'a'.repeat(48)}-wf-1.zelkor.json`],
    ['nothing left gives "workflow"', '!!!', 'wf-2', 'workflow-wf-2.zelkor.json'],
    ['non-ASCII letters are removed', 'Café ✓ flow', 'wf-3', 'Caf-flow-wf-3.zelkor.json'],
    ['an id with path parts stays inside the folder', 'Evil', '../../etc/passwd', 'Evil-_etc_passwd.zelkor.json'],
    ['an id with a backslash', 'Evil', 'a\\..\\b', 'Evil-a_b.zelkor.json'],
  ])('%s', (_label, name, id, expected) => {
    expect(libraryFileName({ name, id })).toBe(expected);
  });

  it('two workflows with the same name get different files', () => {
    expect(libraryFileName({ name: 'Same', id: 'wf-1' })).not.toBe(libraryFileName({ name: 'Same', id: 'wf-2' }));
  });
});

describe('export folder', () => {
  it.each([
    ['/home/me/lib/', '/home/me/lib', '/'],
    ['C:\\Users\\me\\lib\\', 'C:\\Users\\me\\lib', '\\'],
    ['/home/me/lib', '/home/me/lib', '/'],
  ])('%s', (input, folder, separator) => expect(exportFolder(input)).toEqual({ folder, separator }));
});

describe('manifest', () => {
  it('without any cloud: empty deployments and target null; workflows in library order', () => {
    const library = [savedSpec('wf-2', 'Two', '2026-02-01T00:00:00.000Z'), savedSpec('wf-1', 'One', '2026-01-01T00:00:00.000Z')];
    const manifest = buildLibraryManifest(library, [], null, '2026-03-01T10:00:00.000Z');
    expect(manifest).toMatchObject({ target: null, deployments: [] });
    expect(manifest.notIncluded).toHaveLength(3);
    expect(manifest.workflows).toEqual([
      { workflowId: 'wf-2', name: 'Two', file: 'Two-wf-2.zelkor.json', savedAt: '2026-02-01T00:00:00.000Z' },
      { workflowId: 'wf-1', name: 'One', file: 'One-wf-1.zelkor.json', savedAt: '2026-01-01T00:00:00.000Z' },
    ]);
  });

  it('the rewrite key changes when a spec is saved again', () => {
    const a = [savedSpec('wf-1', 'One', 't1')];
    expect(libraryRewriteKey(a)).toBe('wf-1@t1');
    expect(libraryRewriteKey([savedSpec('wf-1', 'One', 't2')])).not.toBe(libraryRewriteKey(a));
  });
});

describe('LibraryExportService', () => {
  async function setup(options: { desktop?: boolean; folder?: string; onSave?: boolean; fakeTimers?: boolean } = {}) {
    if (options.fakeTimers) vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const storage = new MemoryWorkflowStorage();
    const downloads: { name: string; content: string }[] = [];
    const bed = setupWorkflowTestBed({
      desktop: options.desktop ?? true,
      storage,
      providers: [
        {
          provide: LIBRARY_DEPLOYMENTS,
          useValue: async () => [
            { workflowId: 'wf-x', workflowName: 'Live', deployedAt: '2026-02-02T00:00:00.000Z', cronArmed: true, portalSlug: 'live' },
          ],
        },
        { provide: LIBRARY_DOWNLOAD, useValue: (name: string, content: string) => downloads.push({ name, content }) },
      ],
    });
    const files = new Map<string, string>();
    bed.host.handle('write_workflow_file', (args) => {
      files.set(args['path'] as string, args['content'] as string);
      return null;
    });
    const settings = TestBed.inject(SettingsService);
    if (options.folder !== undefined) settings.setLibraryExportFolder(options.folder);
    settings.libraryExportOnSave.set(options.onSave ?? false);
    settings.cloudProvider.set('zelkor');
    const workflow = TestBed.inject(WorkflowService);
    const exporter = TestBed.inject(LibraryExportService);
    await workflow.whenStarted();
    TestBed.tick();
    const toast = TestBed.inject(ToastService);
    const save = async (name: string) => {
      workflow.newWorkflow();
      bed.promptAnswers.push(name);
      workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
      const spec = await workflow.saveActive();
      TestBed.tick();
      return spec!;
    };
    return { bed, workflow, exporter, files, downloads, save, toasts: () => toast.entries().map((t) => [t.summary, t.detail]) };
  }

  it('writes one file per spec and the manifest through write_workflow_file', async () => {
    const { exporter, files, save, toasts } = await setup({ folder: '/tmp/lib/' });
    const one = await save('One');
    const two = await save('Two');
    const result = await exporter.exportNow();
    expect(result).toEqual({ ok: true, files: 3, destination: '/tmp/lib' });
    expect([...files.keys()]).toEqual([
      `/tmp/lib/Two-${two.id}.zelkor.json`,
      `/tmp/lib/One-${one.id}.zelkor.json`,
      `/tmp/lib/${LIBRARY_MANIFEST_FILE}`,
    ]);
    expect(JSON.parse(files.get(`/tmp/lib/One-${one.id}.zelkor.json`)!)).toEqual(one);
    const manifest = JSON.parse(files.get(`/tmp/lib/${LIBRARY_MANIFEST_FILE}`)!);
    expect(manifest.target).toBe('zelkor');
    expect(manifest.deployments).toEqual([
      { workflowId: 'wf-x', name: 'Live', deployedAt: '2026-02-02T00:00:00.000Z', cronArmed: true, portalSlug: 'live' },
    ]);
    expect(manifest.workflows.map((w: { workflowId: string }) => w.workflowId)).toEqual([two.id, one.id]);
    expect(toasts()).toContainEqual(['Library exported', '3 files to /tmp/lib']);
  });

  it('a backslash folder is written with backslashes, its trailing one removed', async () => {
    const { exporter, files, save } = await setup({ folder: 'C:\\Exports\\' });
    const one = await save('One');
    await exporter.exportNow({ silent: true });
    expect([...files.keys()]).toEqual([`C:\\Exports\\One-${one.id}.zelkor.json`, 'C:\\Exports\\deployments.json']);
  });

  it('without a folder: "Choose a folder first" and nothing written', async () => {
    const { exporter, files, toasts } = await setup({});
    expect(await exporter.exportNow()).toEqual({ ok: false, files: 0, destination: '' });
    expect(files.size).toBe(0);
    expect(toasts()).toEqual([['Choose a folder first', 'Settings > Cloud > Library export.']]);
  });

  it('a write failure toasts even when silent', async () => {
    const { bed, exporter, save, toasts } = await setup({ folder: '/tmp/lib' });
    await save('One');
    bed.host.fail('write_workflow_file', "Could not write workflow '/tmp/lib/x': Permission denied");
    expect((await exporter.exportNow({ silent: true })).ok).toBe(false);
    expect(toasts()).toContainEqual(['Library export failed', "Could not write workflow '/tmp/lib/x': Permission denied"]);
  });

  it('in a browser the library downloads as one dated bundle with the specs', async () => {
    const { exporter, downloads, save } = await setup({ desktop: false });
    const one = await save('One');
    const result = await exporter.exportNow({ silent: true });
    expect(result.files).toBe(1);
    expect(downloads).toHaveLength(1);
    expect(downloads[0].name).toMatch(/^zelkor-library-\d{4}-\d{2}-\d{2}\.json$/);
    expect(result.destination).toBe(downloads[0].name);
    const bundle = JSON.parse(downloads[0].content);
    expect(bundle.specs).toEqual([one]);
    expect(Object.keys(bundle)).toEqual(['exportedAt', 'target', 'notIncluded', 'deployments', 'workflows', 'specs']);
  });

  it('with the option on, three saves within 5 s rewrite the folder once, 5 s after the last save', async () => {
    const { exporter, files, save } = await setup({ folder: '/tmp/lib', onSave: true, fakeTimers: true });
    const spy = vi.spyOn(exporter, 'exportNow');
    await save('One');
    await vi.advanceTimersByTimeAsync(2000);
    await save('Two');
    await vi.advanceTimersByTimeAsync(2000);
    const three = await save('Three');
    await vi.advanceTimersByTimeAsync(LIBRARY_REWRITE_DELAY_MS - 1);
    expect(spy).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(spy).toHaveBeenCalledWith({ silent: true });
    await vi.waitFor(() => expect(files.size).toBe(4));
    expect(files.has(`/tmp/lib/Three-${three.id}.zelkor.json`)).toBe(true);
    // Nothing changed since: no further rewrite.
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it('turning the option off before the timer fires cancels the rewrite', async () => {
    const { exporter, save } = await setup({ folder: '/tmp/lib', onSave: true, fakeTimers: true });
    const spy = vi.spyOn(exporter, 'exportNow');
    await save('One');
    await vi.advanceTimersByTimeAsync(1000);
    TestBed.inject(SettingsService).libraryExportOnSave.set(false);
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(spy).not.toHaveBeenCalled();
  });

  it('a second export while one runs answers at once without writing', async () => {
    const { bed, exporter, save } = await setup({ folder: '/tmp/lib' });
    await save('One');
    let release!: () => void;
    bed.host.handle('write_workflow_file', () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const first = exporter.exportNow({ silent: true });
    expect(await exporter.exportNow({ silent: true })).toEqual({ ok: false, files: 0, destination: '' });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await vi.waitFor(() => expect(bed.host.callsOf('write_workflow_file').length).toBe(2));
    release();
    expect((await first).ok).toBe(true);
  });
});
