import { TestBed } from '@angular/core/testing';
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { LOCAL_STORAGE } from '../shell';
import { DEVICE_AUTH_POLL, DEVICE_EMAIL_KEY, DEVICE_IMAGE_KEY, DEVICE_TOKEN_KEY, DesktopAuthService } from './desktop-auth.service';
import { CloudStandIn, STAND_IN_AVATAR, STAND_IN_EMAIL, standInToken } from './testing';

let cloud: CloudStandIn;
let base: string;

beforeEach(async () => {
  cloud = new CloudStandIn();
  base = await cloud.start();
});
afterEach(async () => {
  TestBed.resetTestingModule();
  await cloud.stop();
});

/** A desktop host that records the opened page and, by default, approves it as the user would. */
function desktopHost(options: { approve?: boolean; browserFails?: boolean } = {}): FakeHostBridge {
  const host = new FakeHostBridge().handle('set_secret', null).handle('zelkor_auth_token', null);
  if (options.browserFails) host.fail('plugin:opener|open_url', new Error('no handler for https'));
  else
    host.handle('plugin:opener|open_url', (args) => {
      if (options.approve !== false) cloud.approve(new URL(String(args['url'])).searchParams.get('c')!);
      return null;
    });
  return host;
}

function setUp(host: FakeHostBridge, options: { cloudUrl?: string; storage?: MemoryStorage; maxAttempts?: number } = {}) {
  const storage = options.storage ?? new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(options.cloudUrl ?? `${base}/`));
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: DEVICE_AUTH_POLL, useValue: { intervalMs: 1, maxAttempts: options.maxAttempts ?? 24 } },
    ],
  });
  return { auth: TestBed.inject(DesktopAuthService), storage };
}

const redeemCount = () => cloud.of('/api/auth/device/redeem').length;

describe('DesktopAuthService sign-in', () => {
  it('announces the hash of the code, opens its page and stores the token the cloud hands out', async () => {
    const host = desktopHost();
    const { auth, storage } = setUp(host);
    expect(await auth.begin()).toBe(true);

    const [start] = cloud.of('/api/auth/device/start');
    const page = new URL(String(host.callsOf('plugin:opener|open_url')[0]!['url']));
    const code = page.searchParams.get('c')!;
    expect(`${page.origin}${page.pathname}`).toBe(`${base}/auth/device`);
    expect(code).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(start!.headers['content-type']).toBe('application/json');
    expect(start!.body).toEqual({ codeHash: createHash('sha256').update(code).digest('hex') });
    expect(cloud.of('/api/auth/device/redeem').map((r) => r.body)).toEqual([{ code }]);

    expect([auth.state(), auth.failure(), auth.userId(), auth.email(), auth.imageUrl(), auth.pendingUrl()]).toEqual([
      'signed-in',
      null,
      'user_42',
      STAND_IN_EMAIL,
      STAND_IN_AVATAR,
      null,
    ]);
    expect(host.callsOf('set_secret')).toEqual([{ key: DEVICE_TOKEN_KEY, value: cloud.token }]);
    expect([storage.getItem(DEVICE_EMAIL_KEY), storage.getItem(DEVICE_IMAGE_KEY)]).toEqual([STAND_IN_EMAIL, STAND_IN_AVATAR]);
    expect(await auth.token()).toBe(cloud.token);
  });

  it('waits while the cloud answers 202 and skips dropped requests; a later 200 still signs in', async () => {
    cloud.redeemReplies.push({ status: 202 }, 'drop', 'drop', { status: 202 });
    const { auth } = setUp(desktopHost());
    expect(await auth.begin()).toBe(true);
    expect(redeemCount()).toBe(5);
  });

  it('gives up "timed-out" after 24 answers of 202, with 24 redeem requests', async () => {
    const { auth } = setUp(desktopHost({ approve: false }));
    expect(await auth.begin()).toBe(false);
    expect([auth.state(), auth.failure(), redeemCount()]).toEqual(['signed-out', 'timed-out', 24]);
  });

  it.each<[string, Parameters<CloudStandIn['redeemReplies']['push']>[0], string]>([
    ['404 (the code expired)', { status: 404 }, 'timed-out'],
    ['500', { status: 500 }, 'refused'],
    ['200 without a token string', { status: 200, body: { token: 7, email: 'x@example.com' } }, 'refused'],
    ['200 with a body that is no JSON', { status: 200, body: 'not json' }, 'refused'],
  ])('a redeem answer of %s ends "%s"', async (_label, reply, failure) => {
    cloud.redeemReplies.push(reply);
    const { auth } = setUp(desktopHost());
    expect(await auth.begin()).toBe(false);
    expect([auth.state(), auth.failure(), redeemCount()]).toEqual(['signed-out', failure, 1]);
  });

  it('a refused start ends "refused" and one that cannot be sent "unreachable", each with its detail', async () => {
    cloud.startStatus = 503;
    const first = setUp(desktopHost());
    expect(await first.auth.begin()).toBe(false);
    expect([first.auth.failure(), first.auth.lastErrorDetail()]).toEqual(['refused', `${base}/api/auth/device/start answered HTTP 503`]);
    TestBed.resetTestingModule();
    const closed = `${base}`;
    await cloud.stop();
    const second = setUp(desktopHost(), { cloudUrl: closed });
    expect(await second.auth.begin()).toBe(false);
    expect(second.auth.failure()).toBe('unreachable');
    expect(second.auth.lastErrorDetail()).toMatch(new RegExp(`^${closed}/api/auth/device/start: .+`));
  });

  it('sends nothing to a plain-http address of another machine', async () => {
    const host = desktopHost();
    const { auth } = setUp(host, { cloudUrl: 'http://cloud.example.com/' });
    expect(await auth.begin()).toBe(false);
    expect([auth.failure(), auth.lastErrorDetail()]).toEqual([
      'unreachable',
      'The Zelkor Cloud address http://cloud.example.com does not use https, so the sign-in is not sent to it.',
    ]);
    expect(cloud.requests).toEqual([]);
    expect(host.callsOf('plugin:opener|open_url')).toEqual([]);
  });

  it('hands the page over when the browser cannot open, and the attempt goes on', async () => {
    const host = desktopHost({ browserFails: true });
    const { auth } = setUp(host, { maxAttempts: 3 });
    const offered: string[] = [];
    const done = auth.begin((url) => {
      offered.push(url);
      cloud.approve(new URL(url).searchParams.get('c')!);
    });
    expect(await done).toBe(true);
    expect(offered).toHaveLength(1);
    expect(offered[0]).toMatch(new RegExp(`^${base}/auth/device\\?c=`));
    expect([auth.handoff(), auth.lastErrorDetail()]).toEqual(['manual', 'Could not open the browser: no handler for https']);
  });

  it('a second begin silences the first loop, which sends nothing more and changes nothing', async () => {
    const host = desktopHost({ approve: false });
    const { auth } = setUp(host);
    const first = auth.begin();
    // Let the first attempt reach its polling loop.
    for (let i = 0; i < 200 && redeemCount() === 0; i++) await new Promise((r) => setTimeout(r, 2));
    const second = auth.begin();
    expect(await first).toBe(false);
    const firstCode = new URL(String(host.callsOf('plugin:opener|open_url')[0]!['url'])).searchParams.get('c');
    for (let i = 0; i < 200 && host.callsOf('plugin:opener|open_url').length < 2; i++) await new Promise((r) => setTimeout(r, 2));
    const secondCode = new URL(String(host.callsOf('plugin:opener|open_url')[1]!['url'])).searchParams.get('c')!;
    const firstRedeems = () => cloud.of('/api/auth/device/redeem').filter((r) => (r.body as { code: string }).code === firstCode).length;
    const before = firstRedeems();
    cloud.approve(secondCode);
    expect(await second).toBe(true);
    expect(firstRedeems()).toBe(before);
    expect([auth.state(), auth.failure()]).toEqual(['signed-in', null]);
  });

  it('cancel returns to the state before and records "cancelled"; outside a pending attempt it does nothing', async () => {
    const { auth } = setUp(desktopHost({ approve: false }));
    auth.cancel();
    expect([auth.state(), auth.failure()]).toEqual(['signed-out', null]);
    const pending = auth.begin();
    for (let i = 0; i < 200 && redeemCount() === 0; i++) await new Promise((r) => setTimeout(r, 2));
    auth.cancel();
    expect(await pending).toBe(false);
    const sent = redeemCount();
    await new Promise((r) => setTimeout(r, 30));
    expect([auth.state(), auth.failure(), redeemCount()]).toEqual(['signed-out', 'cancelled', sent]);
  });

  it('outside the desktop host nothing starts and there is no token', async () => {
    const { auth } = setUp(new FakeHostBridge({ isDesktop: false }));
    expect([await auth.begin(), await auth.token(), cloud.requests]).toEqual([false, null, []]);
  });
});

describe('DesktopAuthService stored sign-in', () => {
  it('restores the keychain token once, with the stored e-mail and only an allowed avatar', async () => {
    const storage = new MemoryStorage();
    storage.setItem(DEVICE_EMAIL_KEY, 'kept@example.com');
    storage.setItem(DEVICE_IMAGE_KEY, 'https://img.zelkor-id.com:444/x.png');
    const host = desktopHost().handle('zelkor_auth_token', 'opaque-token-without-dot');
    const { auth } = setUp(host, { storage });
    expect(await auth.token()).toBe('opaque-token-without-dot');
    await auth.restore();
    expect(host.callsOf('zelkor_auth_token')).toHaveLength(1);
    expect([auth.state(), auth.userId(), auth.email(), auth.imageUrl()]).toEqual(['signed-in', null, 'kept@example.com', null]);
    expect(cloud.requests).toEqual([]);
  });

  it.each([
    ['an empty string', ''],
    ['a read error', new Error('locked')],
  ])('a keychain answer of %s means no token', async (_label, answer) => {
    const host = desktopHost();
    if (answer instanceof Error) host.fail('zelkor_auth_token', answer);
    else host.handle('zelkor_auth_token', answer);
    const { auth } = setUp(host);
    expect([await auth.token(), auth.state()]).toEqual([null, 'signed-out']);
  });

  it('a failed keychain write keeps the sign-in for this run', async () => {
    const host = desktopHost().fail('set_secret', 'keychain locked');
    const { auth } = setUp(host);
    expect(await auth.begin()).toBe(true);
    expect(await auth.token()).toBe(cloud.token);
  });

  it('signing out while offline still clears the local state, and deletes the keychain entry when it can', async () => {
    cloud.token = standInToken('user_7');
    const host = desktopHost();
    const { auth, storage } = setUp(host);
    await auth.begin();
    host.fail('set_secret', 'The Secret Service is not running.');
    await auth.signOut();
    expect([auth.state(), auth.userId(), auth.email(), auth.imageUrl(), await auth.token()]).toEqual([
      'signed-out',
      null,
      null,
      null,
      null,
    ]);
    expect([storage.getItem(DEVICE_EMAIL_KEY), storage.getItem(DEVICE_IMAGE_KEY)]).toEqual([null, null]);
    expect(host.callsOf('set_secret').at(-1)).toEqual({ key: DEVICE_TOKEN_KEY, value: '' });
  });
});
