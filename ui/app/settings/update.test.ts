import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService } from '../frame';
import { LOCAL_STORAGE, PREFERENCE_PREFIX, type UpdateDownloadEvent } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { UPDATE_CHECK_INTERVAL_MS, UpdateService } from './update.service';
import { DOWNLOAD_START, countDownload, restartQuestion } from './update.logic';

describe('download progress', () => {
  const cases: { label: string; events: UpdateDownloadEvent[]; progress: number[] }[] = [
    {
      label: 'with a total, by share received',
      events: [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Finished', data: {} },
      ],
      progress: [0, 0.25, 0.75, 1, 1],
    },
    {
      label: 'without a total, 0 until finished',
      events: [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Finished', data: {} },
      ],
      progress: [0, 0, 1],
    },
    {
      label: 'more than announced stays at 1',
      events: [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: 30 } },
      ],
      progress: [0, 1],
    },
    {
      label: 'a total of 0 counts as unknown',
      events: [
        { event: 'Started', data: { contentLength: 0 } },
        { event: 'Progress', data: { chunkLength: 3 } },
      ],
      progress: [0, 0],
    },
  ];
  for (const c of cases) {
    it(c.label, () => {
      let count = DOWNLOAD_START;
      const seen = c.events.map((event) => (count = countDownload(count, event)).progress);
      expect(seen).toEqual(c.progress);
    });
  }
});

const QUESTION =
  'Zelkor Agent Studio 1.0.1 has been downloaded. Restart now to finish updating, or it will be installed automatically the next time you open the app.';

interface Setup {
  autoUpdate?: boolean;
  stored?: string;
  isDesktop?: boolean;
  storage?: MemoryStorage;
}

/** One page load: a fresh service over `storage` (shared between loads to stand for a restart). */
function load({ autoUpdate = true, stored, isDesktop = true, storage = new MemoryStorage() }: Setup = {}) {
  TestBed.resetTestingModule();
  storage.setItem(PREFERENCE_PREFIX + 'autoUpdate', JSON.stringify(autoUpdate));
  if (stored !== undefined) storage.setItem(PREFERENCE_PREFIX + 'updateOnNextLaunch', JSON.stringify(stored));
  const host = new FakeHostBridge({ isDesktop });
  let rid = 0;
  let feed: string | null = '1.0.1';
  host.handle('plugin:updater|check', () => (feed ? { rid: ++rid, version: feed, date: '2026-12-01', body: 'Notes' } : null));
  host.handle('plugin:updater|download', (args) => {
    const id = args['rid'] as number;
    host.emit('updater-download', { rid: id, event: 'Started', data: { contentLength: 100 } });
    host.emit('updater-download', { rid: id, event: 'Progress', data: { chunkLength: 100 } });
    host.emit('updater-download', { rid: id, event: 'Finished', data: {} });
    return null;
  });
  host.handle('plugin:updater|install', null);
  host.handle('plugin:process|restart', null);
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host), { provide: LOCAL_STORAGE, useValue: storage }] });
  const updates = TestBed.inject(UpdateService);
  const confirm = TestBed.inject(ConfirmDialogService);
  const commands = () =>
    host.calls
      .map((call) => call.command)
      .filter((command) => /^plugin:(updater|process)\|/.test(command))
      .map((command) => command.slice(7));
  const stored_ = () => JSON.parse(storage.getItem(PREFERENCE_PREFIX + 'updateOnNextLaunch') ?? '""') as string;
  return {
    host,
    updates,
    confirm,
    storage,
    commands,
    storedVersion: stored_,
    publish: (version: string | null) => (feed = version),
    /** Waits for the restart question and gives its answer. */
    answer: async (choice: 'confirm' | 'cancel') => {
      await vi.waitFor(() => expect(confirm.active()).not.toBeNull());
      confirm.close(choice);
    },
  };
}

describe('UpdateService', () => {
  afterEach(() => vi.useRealTimers());

  it('downloads a found update, asks once, and "On next launch" installs it silently at the next start', async () => {
    const first = load();
    const checking = first.updates.check();
    await vi.waitFor(() => expect(first.confirm.active()).not.toBeNull());
    expect(first.confirm.active()).toMatchObject({
      title: 'Update ready',
      message: QUESTION,
      confirmLabel: 'Restart now',
      cancelLabel: 'On next launch',
    });
    expect(first.updates.readyToRestart()).toBe(true);
    expect(first.updates.progress()).toBe(1);
    first.confirm.cancel();
    await checking;
    expect(first.storedVersion()).toBe('1.0.1');
    expect(first.commands()).toEqual(['updater|check', 'updater|download']);
    expect(first.updates.available()).toEqual({ version: '1.0.1', date: '2026-12-01', body: 'Notes' });
    expect(first.updates.badgeVisible()).toBe(true);

    // A later periodic check while the app keeps running: same version, no second question, no second download.
    await first.updates.check();
    expect(first.confirm.active()).toBeNull();
    expect(first.commands()).toEqual(['updater|check', 'updater|download', 'updater|check']);
    expect(first.updates.readyToRestart()).toBe(true);

    const next = load({ storage: first.storage });
    await next.updates.check();
    expect(next.confirm.active()).toBeNull();
    expect(next.commands()).toEqual(['updater|check', 'updater|download', 'updater|install', 'process|restart']);
    expect(next.host.callsOf('plugin:updater|install')).toEqual([{ rid: 1 }]);
    expect(next.storedVersion()).toBe('');
  });

  it('"Restart now" installs through the downloaded handle and restarts', async () => {
    const page = load();
    const checking = page.updates.check();
    await page.answer('confirm');
    await checking;
    expect(page.commands()).toEqual(['updater|check', 'updater|download', 'updater|install', 'process|restart']);
    expect(page.storedVersion()).toBe('');
  });

  it('with autoUpdate off only shows the update; the button downloads, installs and restarts without asking', async () => {
    const page = load({ autoUpdate: false });
    await page.updates.check();
    expect(page.commands()).toEqual(['updater|check']);
    expect(page.updates.badgeVisible()).toBe(true);
    expect(page.updates.downloading()).toBe(false);
    expect(page.updates.readyToRestart()).toBe(false);
    await page.updates.updateNow();
    expect(page.confirm.active()).toBeNull();
    expect(page.commands()).toEqual(['updater|check', 'updater|download', 'updater|install', 'process|restart']);
  });

  it('the button finds the update first when no check has found one yet', async () => {
    const page = load({ autoUpdate: false });
    await page.updates.updateNow();
    expect(page.commands()).toEqual(['updater|check', 'updater|download', 'updater|install', 'process|restart']);
    const none = load({ autoUpdate: false });
    none.publish(null);
    await none.updates.updateNow();
    expect(none.commands()).toEqual(['updater|check']);
  });

  it('a newer release than the stored one takes the normal flow, and the stored version stays', async () => {
    const storage = new MemoryStorage();
    const page = load({ stored: '1.0.0', storage });
    const checking = page.updates.check();
    await page.answer('cancel');
    await checking;
    expect(page.commands()).toEqual(['updater|check', 'updater|download']);
    expect(page.storedVersion()).toBe('1.0.1');

    const untouched = load({ stored: '1.0.0', autoUpdate: false });
    await untouched.updates.check();
    expect(untouched.storedVersion()).toBe('1.0.0');
  });

  it('shows "Downloading" without a size: the share stays 0 until the download finishes', async () => {
    const page = load({ autoUpdate: false });
    const during: number[] = [];
    page.host.handle('plugin:updater|download', (args) => {
      const rid = args['rid'] as number;
      page.host.emit('updater-download', { rid, event: 'Started', data: {} });
      page.host.emit('updater-download', { rid, event: 'Progress', data: { chunkLength: 4096 } });
      during.push(page.updates.progress());
      expect(page.updates.downloading()).toBe(true);
      page.host.emit('updater-download', { rid, event: 'Finished', data: {} });
      during.push(page.updates.progress());
      return null;
    });
    await page.updates.check();
    await page.updates.download();
    expect(during).toEqual([0, 1]);
    expect(page.updates.downloading()).toBe(false);
    expect(page.updates.readyToRestart()).toBe(true);
  });

  it('keeps every failure in error, interrupts nothing, and lets the user try again', async () => {
    const page = load({ autoUpdate: false });
    await page.updates.check();

    page.host.fail('plugin:updater|download', "The update's signature does not verify; nothing was installed.");
    await page.updates.updateNow();
    expect(page.updates.error()).toBe("The update's signature does not verify; nothing was installed.");
    expect(page.updates.downloading()).toBe(false);
    expect(page.updates.readyToRestart()).toBe(false);
    expect(page.updates.available()?.version).toBe('1.0.1');
    expect(page.confirm.active()).toBeNull();

    page.host.handle('plugin:updater|download', null);
    page.host.fail('plugin:updater|install', new Error('disk full'));
    await page.updates.updateNow();
    expect(page.updates.error()).toBe('disk full');
    expect(page.updates.readyToRestart()).toBe(true);

    page.host.handle('plugin:updater|install', null);
    page.host.fail('plugin:process|restart', 'no restart');
    await page.updates.updateNow();
    expect(page.updates.error()).toBe('no restart');
    page.host.handle('plugin:process|restart', null);
    await page.updates.updateNow();
    expect(page.host.callsOf('plugin:updater|install')).toHaveLength(3);
    expect(page.host.callsOf('plugin:process|restart')).toHaveLength(2);

    page.host.fail('plugin:updater|check', 'This build has no update key, so it cannot update itself.');
    await page.updates.check();
    expect(page.updates.error()).toBe('This build has no update key, so it cannot update itself.');
    expect(page.updates.available()?.version).toBe('1.0.1');
  });

  it('a silent installation whose download fails is not tried silently again', async () => {
    const page = load({ stored: '1.0.1', autoUpdate: false });
    page.host.fail('plugin:updater|download', 'offline');
    await page.updates.check();
    expect(page.storedVersion()).toBe('');
    expect(page.updates.error()).toBe('offline');
    expect(page.updates.available()?.version).toBe('1.0.1');
    page.host.handle('plugin:updater|download', null);
    await page.updates.check();
    expect(page.commands()).toEqual(['updater|check', 'updater|download', 'updater|check']);
  });

  it('a check that finds none forgets the update, ready or not', async () => {
    const page = load();
    const checking = page.updates.check();
    await page.answer('cancel');
    await checking;
    page.publish(null);
    await page.updates.check();
    expect(page.updates.available()).toBeNull();
    expect(page.updates.readyToRestart()).toBe(false);
    expect(page.updates.badgeVisible()).toBe(false);
    await page.updates.installAndRelaunch();
    expect(page.host.callsOf('plugin:updater|install')).toEqual([]);
  });

  it('a newer release found after a download replaces the handle and must be downloaded before it installs', async () => {
    const page = load({ autoUpdate: false });
    page.host.fail('plugin:updater|install', 'swap failed');
    await page.updates.updateNow();
    expect(page.updates.readyToRestart()).toBe(true);
    page.publish('1.0.2');
    await page.updates.check();
    expect(page.updates.readyToRestart()).toBe(false);
    page.host.handle('plugin:updater|install', null);
    await page.updates.updateNow();
    expect(page.host.callsOf('plugin:updater|download')).toEqual([{ rid: 1 }, { rid: 2 }]);
    expect(page.host.callsOf('plugin:updater|install').at(-1)).toEqual({ rid: 2 });
  });

  it('checks at start and then every four hours', async () => {
    vi.useFakeTimers();
    const page = load({ autoUpdate: false });
    page.updates.start();
    page.updates.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.host.callsOf('plugin:updater|check')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(page.host.callsOf('plugin:updater|check')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(page.host.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(UPDATE_CHECK_INTERVAL_MS).toBe(14_400_000);
    TestBed.resetTestingModule();
  });

  it('does nothing in a plain browser', async () => {
    vi.useFakeTimers();
    const page = load({ isDesktop: false });
    page.updates.start();
    await page.updates.check();
    await page.updates.updateNow();
    await page.updates.installAndRelaunch();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(page.host.calls).toEqual([]);
    expect(page.updates.badgeVisible()).toBe(false);
    expect(page.updates.error()).toBeNull();
  });

  it('words the question with the version', () => {
    expect(restartQuestion('1.0.1')).toBe(QUESTION);
  });
});
