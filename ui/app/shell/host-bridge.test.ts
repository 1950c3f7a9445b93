import { describe, expect, it, vi } from 'vitest';
import {
  BROWSER_HOST_ERROR,
  createRequestId,
  createWindowHostBridge,
  hostErrorText,
  invokeStreaming,
  type HostModuleLoaders,
} from './host-bridge';
import { FakeHostBridge } from './testing';

function spyLoaders(): { loaders: HostModuleLoaders; invoke: ReturnType<typeof vi.fn> } {
  const invoke = vi.fn(async (cmd: string) => `answer of ${cmd}`);
  const loaders: HostModuleLoaders = {
    commands: vi.fn(async () => ({ invoke }) as never),
    events: vi.fn(async () => ({ listen: vi.fn(async () => () => undefined) }) as never),
    dialogs: vi.fn(async () => ({ open: vi.fn(), save: vi.fn(), message: vi.fn() }) as never),
    opener: vi.fn(async () => ({ openUrl: vi.fn() }) as never),
    process: vi.fn(async () => ({ restart: vi.fn() }) as never),
    updater: vi.fn(async () => ({ check: vi.fn(), download: vi.fn(), install: vi.fn() }) as never),
  };
  return { loaders, invoke };
}

describe('window host bridge', () => {
  it('in a plain browser rejects every call and fetches no host module', async () => {
    const { loaders } = spyLoaders();
    const bridge = createWindowHostBridge(loaders, false);
    expect(bridge.isDesktop).toBe(false);
    await expect(bridge.invoke('os_version', {})).rejects.toThrowError(BROWSER_HOST_ERROR);
    await expect(bridge.listen('llm-stream-event', () => undefined)).rejects.toThrowError(BROWSER_HOST_ERROR);
    await expect(bridge.openDialog({})).rejects.toThrowError(BROWSER_HOST_ERROR);
    await expect(bridge.openUrl('https://example.com')).rejects.toThrowError(BROWSER_HOST_ERROR);
    await expect(bridge.guardClose(() => true)).rejects.toThrowError(BROWSER_HOST_ERROR);
    await expect(bridge.checkForUpdate()).rejects.toThrowError(BROWSER_HOST_ERROR);
    await expect(bridge.installUpdate(1)).rejects.toThrowError(BROWSER_HOST_ERROR);
    for (const load of Object.values(loaders)) expect(load).not.toHaveBeenCalled();
  });

  it('in the desktop host fetches the commands module once and reuses it', async () => {
    const { loaders, invoke } = spyLoaders();
    const bridge = createWindowHostBridge(loaders, true);
    await expect(bridge.invoke('os_version', {})).resolves.toBe('answer of os_version');
    await bridge.invoke('read_workflow_file', { path: '/tmp/a.zelkor' });
    expect(loaders.commands).toHaveBeenCalledTimes(1);
    expect(loaders.events).not.toHaveBeenCalled();
    expect(invoke).toHaveBeenLastCalledWith('read_workflow_file', { path: '/tmp/a.zelkor' });
  });

  it('fetches a module again after a failed fetch', async () => {
    const { loaders, invoke } = spyLoaders();
    const working = loaders.commands;
    loaders.commands = vi.fn().mockRejectedValueOnce(new Error('chunk failed')).mockImplementation(working);
    const bridge = createWindowHostBridge(loaders, true);
    await expect(bridge.invoke('os_version', {})).rejects.toThrowError('chunk failed');
    await expect(bridge.invoke('os_version', {})).resolves.toBe('answer of os_version');
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('detects the desktop host by the injected object', async () => {
    expect(createWindowHostBridge().isDesktop).toBe(false);
    const ipc = { invoke: vi.fn(async () => 'Debian 12'), listen: vi.fn() };
    window.__ZELKOR_IPC__ = ipc;
    try {
      const bridge = createWindowHostBridge();
      expect(bridge.isDesktop).toBe(true);
      await expect(bridge.invoke('os_version', {})).resolves.toBe('Debian 12');
      await bridge.openDialog({ title: 'Pick', directory: true });
      expect(ipc.invoke).toHaveBeenLastCalledWith('plugin:dialog|open', {
        title: 'Pick',
        multiple: false,
        directory: true,
        filters: [],
        defaultPath: undefined,
      });
      await bridge.openUrl('https://example.com/docs');
      expect(ipc.invoke).toHaveBeenLastCalledWith('plugin:opener|open_url', { url: 'https://example.com/docs' });
    } finally {
      delete window.__ZELKOR_IPC__;
    }
  });

  it('downloads an update with only its own progress events, and unsubscribes when the download settles', async () => {
    const handlers = new Set<(event: { event: string; payload: unknown }) => void>();
    const unlistened = vi.fn();
    let finishDownload: (ok: boolean) => void = () => undefined;
    const ipc = {
      invoke: vi.fn(async (cmd: string, args?: object) => {
        if (cmd === 'plugin:updater|check') return { rid: 7, version: '1.0.1', date: '2026-12-01', body: 'Notes' };
        if (cmd !== 'plugin:updater|download') return null;
        const rid = (args as { rid: number }).rid;
        const push = (payload: unknown) => handlers.forEach((handler) => handler({ event: 'updater-download', payload }));
        push({ rid, event: 'Started', data: { contentLength: 10 } });
        push({ rid: rid + 1, event: 'Progress', data: { chunkLength: 99 } });
        push({ rid, event: 'Progress', data: { chunkLength: 10 } });
        push({ rid, event: 'Finished', data: {} });
        return new Promise((resolve, reject) => (finishDownload = (ok) => (ok ? resolve(null) : reject('refused'))));
      }),
      listen: vi.fn(async (_event: string, handler: (event: { event: string; payload: unknown }) => void) => {
        handlers.add(handler);
        return () => {
          handlers.delete(handler);
          unlistened();
        };
      }),
    };
    window.__ZELKOR_IPC__ = ipc;
    try {
      const bridge = createWindowHostBridge();
      const handle = await bridge.checkForUpdate();
      expect(handle).toEqual({ rid: 7, version: '1.0.1', date: '2026-12-01', body: 'Notes' });
      for (const ok of [true, false]) {
        const seen: unknown[] = [];
        const done = bridge.downloadUpdate(7, (event) => seen.push(event));
        await vi.waitFor(() => expect(seen).toHaveLength(3));
        expect(unlistened).toHaveBeenCalledTimes(ok ? 0 : 1);
        finishDownload(ok);
        if (ok) await done;
        else await expect(done).rejects.toBe('refused');
        expect(seen).toEqual([
          { rid: 7, event: 'Started', data: { contentLength: 10 } },
          { rid: 7, event: 'Progress', data: { chunkLength: 10 } },
          { rid: 7, event: 'Finished', data: {} },
        ]);
        expect(handlers.size).toBe(0);
      }
      expect(ipc.listen).toHaveBeenCalledWith('updater-download', expect.any(Function));
      await bridge.installUpdate(7);
      expect(ipc.invoke).toHaveBeenLastCalledWith('plugin:updater|install', { rid: 7 });
    } finally {
      delete window.__ZELKOR_IPC__;
    }
  });

  it('hands the close guard to the host object, and does without one where the host has no close hook', async () => {
    const guard = () => false;
    const unguard = vi.fn();
    const guardClose = vi.fn(async () => unguard);
    window.__ZELKOR_IPC__ = { invoke: vi.fn(), listen: vi.fn(), guardClose };
    try {
      const stop = await createWindowHostBridge().guardClose(guard);
      expect(guardClose).toHaveBeenCalledWith(guard);
      stop();
      expect(unguard).toHaveBeenCalled();
      window.__ZELKOR_IPC__ = { invoke: vi.fn(), listen: vi.fn() };
      await expect(createWindowHostBridge().guardClose(guard)).resolves.toBeTypeOf('function');
    } finally {
      delete window.__ZELKOR_IPC__;
    }
  });
});

describe('invokeStreaming', () => {
  type LineEvent = { requestId: string; kind: string; data?: string };
  const streamArgs = { provider: 'openai', url: 'https://api.openai.com/v1/chat/completions', headers: {}, body: '{}' };

  it('gives two interleaved streams only their own events', async () => {
    const host = new FakeHostBridge();
    const finish: Record<string, () => void> = {};
    host.handle('llm_proxy_stream', (args) => new Promise<null>((done) => (finish[String(args['requestId'])] = () => done(null))));
    const seen: Record<string, string[]> = { a: [], b: [] };
    const run = (id: string) =>
      invokeStreaming(host, {
        event: 'llm-stream-event',
        command: 'llm_proxy_stream',
        requestId: id,
        args: streamArgs,
        onEvent: (e: LineEvent) => seen[id].push(`${e.kind}:${e.data ?? ''}`),
      });
    const a = run('a');
    const b = run('b');
    await vi.waitFor(() => expect(Object.keys(finish)).toHaveLength(2));
    host.emit('llm-stream-event', { requestId: 'a', kind: 'line', data: 'a1' });
    host.emit('llm-stream-event', { requestId: 'b', kind: 'line', data: 'b1' });
    host.emit('llm-stream-event', { requestId: 'c', kind: 'line', data: 'stray' });
    host.emit('llm-stream-event', null);
    host.emit('ollama-event', { requestId: 'a', kind: 'progress' });
    host.emit('llm-stream-event', { requestId: 'a', kind: 'done' });
    finish['a']();
    await a;
    host.emit('llm-stream-event', { requestId: 'b', kind: 'line', data: 'b2' });
    host.emit('llm-stream-event', { requestId: 'a', kind: 'line', data: 'after end' });
    finish['b']();
    await b;
    expect(seen).toEqual({ a: ['line:a1', 'done:'], b: ['line:b1', 'line:b2'] });
    expect(host.callsOf('llm_proxy_stream')).toEqual([
      { ...streamArgs, requestId: 'a' },
      { ...streamArgs, requestId: 'b' },
    ]);
    expect(host.listenerCount('llm-stream-event')).toBe(0);
  });

  it('subscribes before it invokes', async () => {
    const host = new FakeHostBridge();
    const seen: string[] = [];
    // The host emits while the command runs, before its promise settles.
    host.handle('ollama_pull', (args) => {
      host.emit('ollama-event', { requestId: args['requestId'], kind: 'progress' });
      return null;
    });
    await invokeStreaming(host, {
      event: 'ollama-event',
      command: 'ollama_pull',
      requestId: 'ollama-pull-1',
      args: { model: 'llama3.2' },
      onEvent: (e: LineEvent) => seen.push(e.kind),
    });
    expect(seen).toEqual(['progress']);
  });

  it('unsubscribes when the command fails and passes its error value on', async () => {
    const host = new FakeHostBridge().fail('run_streamed_command', 'Could not start npm: not found.');
    await expect(
      invokeStreaming(host, {
        event: 'process-output-event',
        command: 'run_streamed_command',
        requestId: 'x',
        args: { cwd: '/tmp', program: 'npm', args: ['install'] },
        onEvent: () => undefined,
      }),
    ).rejects.toBe('Could not start npm: not found.');
    expect(host.listenerCount('process-output-event')).toBe(0);
  });

  it('invokes the cancel command on abort and ignores its failure', async () => {
    const host = new FakeHostBridge().fail('cancel_llm_stream', 'no such stream');
    let release = () => undefined as void;
    host.handle('llm_proxy_stream', () => new Promise<void>((done) => (release = done)));
    const controller = new AbortController();
    const call = invokeStreaming(host, {
      event: 'llm-stream-event',
      command: 'llm_proxy_stream',
      requestId: 'req-1',
      args: streamArgs,
      onEvent: () => undefined,
      signal: controller.signal,
      cancelCommand: 'cancel_llm_stream',
    });
    await vi.waitFor(() => expect(host.callsOf('llm_proxy_stream')).toHaveLength(1));
    controller.abort();
    release();
    await expect(call).resolves.toBeUndefined();
    expect(host.callsOf('cancel_llm_stream')).toEqual([{ requestId: 'req-1' }]);
  });
});

describe('helpers', () => {
  it('request ids carry the prefix, the base-36 time and a page counter', () => {
    const first = createRequestId('req-', 36 ** 3);
    const second = createRequestId('req-', 36 ** 3);
    expect(first).toMatch(/^req-1000-\d+$/);
    expect(second).not.toBe(first);
  });

  it.each([
    ['a string', 'Could not read workflow.', 'Could not read workflow.'],
    ['an error', new Error('boom'), 'boom'],
    ['a DataErrorDto', { kind: 'dns', message: 'No such host.' }, 'No such host.'],
    ['something else', 42, '42'],
  ])('hostErrorText of %s', (_label, error, text) => {
    expect(hostErrorText(error)).toBe(text);
  });
});
