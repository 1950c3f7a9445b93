import { TestBed } from '@angular/core/testing';
import { createServer, type IncomingHttpHeaders } from 'node:http';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { postRollup } from './telemetry-upload';
import { TELEMETRY_PLATFORM, TelemetryService, type TelemetryPlatform } from './telemetry.service';

const MIN = 60_000;
const DAY1 = Date.UTC(2026, 2, 1, 9);
const DAY2 = DAY1 + 24 * 60 * MIN;
const ID = '3b241101-e2bb-4255-8caf-4136c566a962';

interface Harness {
  telemetry: TelemetryService;
  storage: MemoryStorage;
  clock: { now: number };
  posts: Array<{ url: string; body: unknown }>;
  statuses: Array<number | 'fail'>;
  ticks: Array<() => void>;
}

function setup(storage = new MemoryStorage(), options: { now?: number; desktop?: boolean; cloudUrl?: string } = {}): Harness {
  const clock = { now: options.now ?? DAY1 };
  const posts: Harness['posts'] = [];
  const statuses: Harness['statuses'] = [];
  const ticks: Array<() => void> = [];
  const platform: TelemetryPlatform = {
    now: () => clock.now,
    fetch: async (url, init) => {
      posts.push({ url, body: JSON.parse(String(init.body)) });
      const status = statuses.shift() ?? 200;
      if (status === 'fail') throw new TypeError('Failed to fetch');
      return { status };
    },
    requestIdle: (callback) => callback(),
    setTimeout: (callback) => ticks.push(callback),
    randomUUID: () => ID,
    locale: () => 'en-GB',
    timezone: () => 'Europe/London',
    platformText: () => 'Linux',
  };
  if (options.cloudUrl) storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(options.cloudUrl));
  const host = new FakeHostBridge({ isDesktop: options.desktop ?? true }).handle('os_version', 'Debian GNU/Linux 12');
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: TELEMETRY_PLATFORM, useValue: platform },
    ],
  });
  return { telemetry: TestBed.inject(TelemetryService), storage, clock, posts, statuses, ticks };
}

const read = (storage: MemoryStorage, key: string) => JSON.parse(storage.getItem(`zelkor.telemetry.${key}`) ?? 'null');

beforeEach(() => vi.restoreAllMocks());
afterEach(() => {
  TestBed.resetTestingModule();
});

describe('TelemetryService start-up', () => {
  it('a first start writes consent and a new install id and counts the session', async () => {
    const h = setup();
    h.telemetry.count('node.created:agent');
    expect(h.storage.length).toBe(0);
    await h.telemetry.initialize();
    expect(read(h.storage, 'consent')).toEqual({ enabled: true, disclosureVersion: 1, decidedAt: new Date(DAY1).toISOString() });
    expect(read(h.storage, 'installId')).toBe(ID);
    expect(read(h.storage, 'accumulator')).toEqual({ metricDay: '2026-03-01', counters: { 'session.started': 1 }, lastSealAt: DAY1 });
    h.telemetry.count('node.created:agent');
    h.telemetry.count('node.created:teleport');
    h.telemetry.count('run.started', 0);
    h.telemetry.recordError('engine');
    expect(read(h.storage, 'accumulator').counters).toEqual({ 'session.started': 1, 'node.created:agent': 1, 'error:engine': 1 });
    expect(h.telemetry.pendingRollup()).toEqual({
      installId: ID,
      metricDay: '2026-03-01',
      env: {
        locale: 'en-GB',
        timezone: 'Europe/London',
        platform: 'linux',
        osVersion: 'Debian GNU/Linux 12',
        appVersion: '1.0.0-beta.7',
        runtimeMode: 'desktop',
      },
      counters: { 'session.started': 1, 'node.created:agent': 1, 'error:engine': 1 },
      schemaVersion: 1,
    });
  });

  it('bootstrap starts once, when idle', async () => {
    const h = setup();
    const spy = vi.spyOn(h.telemetry, 'initialize');
    h.telemetry.bootstrap();
    h.telemetry.bootstrap();
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it('two days in a row: the second start seals day one and the first due tick uploads it', async () => {
    const storage = new MemoryStorage();
    const first = setup(storage, { now: DAY1 });
    await first.telemetry.initialize();
    first.telemetry.count('run.started');
    TestBed.resetTestingModule();

    const second = setup(storage, { now: DAY2 });
    await second.telemetry.initialize();
    expect(second.telemetry.queueLength()).toBe(1);
    expect(read(storage, 'queue')[0].rollup.counters).toEqual({ 'session.started': 1, 'run.started': 1 });
    second.clock.now = DAY2 + MIN;
    await second.telemetry.tick();
    expect(second.posts).toHaveLength(1);
    expect(second.posts[0].url).toBe('https://api.zelkor.cloud/telemetry');
    expect(second.posts[0].body).toMatchObject({ metricDay: '2026-03-01', counters: { 'session.started': 1, 'run.started': 1 } });
    expect(second.telemetry.queueLength()).toBe(0);
    expect(read(storage, 'upload')).toEqual({ nextAttemptAt: DAY2 + 16 * MIN, failureCount: 0, rejectedCount: 0 });
  });

  it('a day that passes open without events is sealed with empty counters at the next tick', async () => {
    const h = setup(new MemoryStorage(), { now: DAY1 });
    await h.telemetry.initialize();
    h.telemetry.setEnabled(true); // discard the session count: an empty day
    h.clock.now = DAY2;
    h.statuses.push(503);
    await h.telemetry.tick();
    expect(h.posts.map((p) => (p.body as { counters: unknown }).counters)).toEqual([{}]);
    expect(h.telemetry.queueLength()).toBe(1);
  });

  it('ticks keep rescheduling themselves every minute', async () => {
    const h = setup();
    await h.telemetry.initialize();
    expect(h.ticks).toHaveLength(1);
    h.ticks.shift()!();
    await vi.waitFor(() => expect(h.ticks).toHaveLength(1));
  });
});

describe('TelemetryService uploads', () => {
  async function withQueuedDay(statuses: Array<number | 'fail'>, options: { cloudUrl?: string } = {}) {
    const storage = new MemoryStorage();
    storage.setItem('zelkor.telemetry.installId', JSON.stringify(ID));
    storage.setItem('zelkor.telemetry.consent', JSON.stringify({ enabled: true, disclosureVersion: 1, decidedAt: 'x' }));
    storage.setItem(
      'zelkor.telemetry.accumulator',
      JSON.stringify({ metricDay: '2026-02-28', counters: { 'run.started': 4 }, lastSealAt: 0 }),
    );
    const h = setup(storage, { now: DAY1, ...options });
    h.statuses.push(...statuses);
    await h.telemetry.initialize();
    return h;
  }

  it.each([
    [200, 0, 0, 15],
    [204, 1, 0, 15],
    [400, 0, 1, 15],
    [429, 1, 0, 15],
    [503, 1, 0, 15],
    ['fail' as const, 1, 0, 15],
  ])('status %s leaves %i queued, %i rejected and waits %i minutes', async (status, queued, rejected, waitMin) => {
    const h = await withQueuedDay([status]);
    await h.telemetry.tick();
    expect(h.telemetry.queueLength()).toBe(queued);
    expect(h.telemetry.rejectedCount()).toBe(rejected);
    expect(read(h.storage, 'upload').nextAttemptAt).toBe(DAY1 + waitMin * MIN);
  });

  it('backs off after repeated failures and only tries when due', async () => {
    const h = await withQueuedDay([503, 503, 503]);
    await h.telemetry.tick();
    await h.telemetry.tick();
    expect(h.posts).toHaveLength(1);
    h.clock.now = DAY1 + 15 * MIN;
    await h.telemetry.tick();
    expect(read(h.storage, 'upload')).toMatchObject({ failureCount: 2, nextAttemptAt: DAY1 + 45 * MIN });
  });

  it('an unusable cloud address counts as a failed attempt without any request', async () => {
    const h = await withQueuedDay([], { cloudUrl: 'http://example.com' });
    await h.telemetry.tick();
    expect(h.posts).toEqual([]);
    expect(read(h.storage, 'upload')).toMatchObject({ failureCount: 1 });
  });

  it('an upload whose queue was replaced meanwhile does not touch the new queue', async () => {
    const h = await withQueuedDay([]);
    let release: (status: { status: number }) => void = () => undefined;
    const platform = TestBed.inject(TELEMETRY_PLATFORM);
    platform.fetch = () => new Promise((done) => (release = done));
    const uploading = h.telemetry.upload();
    h.telemetry.setEnabled(true);
    h.telemetry.count('run.started');
    release({ status: 200 });
    await uploading;
    expect(h.telemetry.rejectedCount()).toBe(0);
    expect(read(h.storage, 'upload').nextAttemptAt).toBe(DAY1 + 15 * MIN);
  });
});

describe('TelemetryService choices', () => {
  it('switching off removes the three state keys and keeps the install id; on again starts empty', async () => {
    const h = setup();
    await h.telemetry.initialize();
    h.telemetry.setEnabled(false);
    expect(Object.keys(h.storage.snapshot()).sort()).toEqual(['zelkor.telemetry.consent', 'zelkor.telemetry.installId']);
    expect(read(h.storage, 'consent').enabled).toBe(false);
    h.telemetry.count('run.started');
    expect(h.telemetry.pendingRollup()).toBeNull();
    h.telemetry.setEnabled(true);
    expect(h.telemetry.installId()).toBe(ID);
    expect(read(h.storage, 'accumulator').counters).toEqual({});
  });

  it('a stored refusal is honoured at start: nothing counted, no id written', async () => {
    const storage = new MemoryStorage();
    storage.setItem('zelkor.telemetry.consent', JSON.stringify({ enabled: false, disclosureVersion: 1, decidedAt: 'x' }));
    const h = setup(storage);
    await h.telemetry.initialize();
    h.telemetry.count('run.started');
    expect(Object.keys(storage.snapshot())).toEqual(['zelkor.telemetry.consent']);
  });

  it('resetInstallId writes a new id and discards what was counted', async () => {
    const h = setup();
    await h.telemetry.initialize();
    const platform = TestBed.inject(TELEMETRY_PLATFORM);
    platform.randomUUID = () => '9f1c2b3a-0000-4abc-9def-0123456789ab';
    h.telemetry.resetInstallId();
    expect(read(h.storage, 'installId')).toBe('9f1c2b3a-0000-4abc-9def-0123456789ab');
    expect(read(h.storage, 'accumulator').counters).toEqual({});
  });

  it('count never throws, even when storage does', async () => {
    const storage = new MemoryStorage();
    const h = setup(storage);
    await h.telemetry.initialize();
    vi.spyOn(storage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => h.telemetry.count('run.started')).not.toThrow();
    expect(h.telemetry.pendingRollup()?.counters['run.started']).toBe(1);
  });
});

describe('postRollup against a real HTTP server', () => {
  it('posts the rollup as JSON with no cookie and no Authorization', async () => {
    const seen: { method?: string; url?: string; headers?: IncomingHttpHeaders; body?: string } = {};
    const server = createServer((request, response) => {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        Object.assign(seen, { method: request.method, url: request.url, headers: request.headers, body });
        response.writeHead(200).end();
      });
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    try {
      const { port } = server.address() as { port: number };
      const rollup = {
        installId: ID,
        metricDay: '2026-03-01',
        env: {
          locale: 'en-GB',
          timezone: 'UTC',
          platform: 'linux' as const,
          osVersion: 'Debian 12',
          appVersion: '1.0.0-beta.7',
          runtimeMode: 'browser' as const,
        },
        counters: { 'session.started': 1 },
        schemaVersion: 1 as const,
      };
      const status = await postRollup((url, init) => fetch(url, init), `http://127.0.0.1:${port}/base/telemetry`, rollup);
      expect(status).toBe(200);
      expect(seen.method).toBe('POST');
      expect(seen.url).toBe('/base/telemetry');
      expect(seen.headers?.['content-type']).toBe('application/json');
      expect(seen.headers?.['cookie']).toBeUndefined();
      expect(seen.headers?.['authorization']).toBeUndefined();
      expect(JSON.parse(seen.body ?? '')).toEqual(rollup);
      expect(Object.keys(JSON.parse(seen.body ?? ''))).toEqual(['installId', 'metricDay', 'env', 'counters', 'schemaVersion']);
    } finally {
      server.close();
    }
  });

  it('gives null when nothing answers', async () => {
    await expect(postRollup((url, init) => fetch(url, init), 'http://127.0.0.1:9/telemetry', {} as never, 2000)).resolves.toBeNull();
  });
});
