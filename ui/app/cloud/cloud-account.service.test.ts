import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TerminalService } from '../runs';
import { CLOUD_CONSOLE } from './cloud-console';
import { ConfirmDialogService, ToastService } from '../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE, USAGE_COUNTERS } from '../shell';
import { FakeHostBridge, MemoryStorage, RecordingUsageCounters, provideFakeHostBridge } from '../shell/testing';
import { ActiveOwnerService } from './active-owner.service';
import { CapabilityService } from './capability.service';
import { CloudAccountService, NO_SESSION_TOKEN } from './cloud-account.service';
import { DEVICE_AUTH_POLL, DesktopAuthService } from './desktop-auth.service';
import { OWNER_DOCUMENTS, type OwnerDocuments } from './owner-workspace.service';
import { OwnerSwitchService } from './owner-switch.service';
import { WorkflowBackupService } from './workflow-backup.service';
import { CloudStandIn, FakeSignInClient, STAND_IN_EMAIL } from './testing';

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

/** Open documents as the owner switch sees them, recording what it does to them. */
class FakeDocuments implements OwnerDocuments {
  readonly calls: string[] = [];
  docs: { name: string; dirty: boolean }[] = [];
  documents() {
    return this.docs;
  }
  closeAllDocuments(): void {
    this.calls.push('close');
    this.docs = [];
  }
  async reloadLibrary(): Promise<void> {
    this.calls.push('reload');
  }
}

interface Options {
  desktop?: boolean;
  cloudUrl?: string;
  storedToken?: string | null;
  hosted?: FakeSignInClient;
}

function setUp(options: Options = {}) {
  const host = new FakeHostBridge({ isDesktop: options.desktop ?? true })
    .handle('set_secret', null)
    .handle('zelkor_auth_token', options.storedToken ?? null)
    .handle('plugin:opener|open_url', (args) => {
      cloud.approve(new URL(String(args['url'])).searchParams.get('c')!);
      return null;
    });
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(options.cloudUrl ?? base));
  const documents = new FakeDocuments();
  const counters = new RecordingUsageCounters();
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: CLOUD_CONSOLE, useExisting: TerminalService },
      { provide: DEVICE_AUTH_POLL, useValue: { intervalMs: 1, maxAttempts: 24 } },
      { provide: OWNER_DOCUMENTS, useValue: documents },
      { provide: USAGE_COUNTERS, useValue: counters },
      ...(options.hosted ? [{ provide: HOSTED_SIGN_IN, useValue: options.hosted }] : []),
    ],
  });
  return {
    host,
    documents,
    counters,
    account: TestBed.inject(CloudAccountService),
    owners: TestBed.inject(ActiveOwnerService),
    capability: TestBed.inject(CapabilityService),
    toast: TestBed.inject(ToastService),
    terminal: TestBed.inject(TerminalService),
  };
}

/** Lets the keychain read and the sign-in effect run, and their refresh finish. */
async function settle(account: CloudAccountService): Promise<void> {
  await TestBed.inject(DesktopAuthService).restore();
  TestBed.tick();
  for (let i = 0; i < 200; i++) {
    await new Promise((r) => setTimeout(r, 2));
    if (!account.loading()) return;
  }
}

const lastToast = (toast: ToastService) => {
  const t = toast.entries().at(-1);
  return t ? [t.severity, t.summary, t.detail] : null;
};
const problems = (terminal: TerminalService) => terminal.entries().map((e) => `${e.level}: ${e.message}`);

describe('CloudAccountService in the desktop app', () => {
  it('signs in, loads the profile with the bearer token and says "Signed in" with the e-mail', async () => {
    cloud.profile = { level: 'editor', owners: [{ ownerId: 'org_acme', name: 'Acme' }], plan: 'team' };
    const { account, capability, owners, toast } = setUp();
    await account.signIn();
    await settle(account);
    expect([account.signedIn(), account.email(), account.error()]).toEqual([true, STAND_IN_EMAIL, null]);
    expect(account.profile()).toEqual(cloud.profile);
    expect(capability.level()).toBe('editor');
    expect(owners.owners()).toEqual([
      { orgId: null, label: 'Personal' },
      { orgId: 'org_acme', label: 'Acme' },
    ]);
    const me = cloud.of('/api/me');
    expect(me.length).toBeGreaterThan(0);
    expect(me.every((r) => r.headers['authorization'] === `Bearer ${cloud.token}` && r.headers['x-zelkor-owner'] === undefined)).toBe(true);
    expect(lastToast(toast)).toEqual(['success', 'Signed in', STAND_IN_EMAIL]);
  });

  it('restores a stored token at start and loads the profile without a new sign-in', async () => {
    const { account } = setUp({ storedToken: cloud.token });
    await settle(account);
    expect([account.signedIn(), account.profile()]).toEqual([true, cloud.profile]);
    expect(cloud.of('/api/auth/device/start')).toEqual([]);
  });

  it.each<[string, (c: CloudStandIn) => void, string, boolean]>([
    ['a 401 with an error text', (c) => (c.token = 'revoked'), 'Your sign-in has expired.', true],
    ['a 503 without one', (c) => ((c.profileStatus = 503), (c.profile = '{}')), 'Zelkor Cloud responded with HTTP 503.', false],
    ['a body that is no profile', (c) => (c.profile = '[1, 2]'), 'Zelkor Cloud sent a profile that could not be read.', false],
    ['owners that are no list', (c) => (c.profile = { owners: 'org_a' }), 'Zelkor Cloud sent a profile that could not be read.', false],
  ])('a refresh answered by %s keeps the previous profile and says why', async (_label, breakIt, error, countsAuth) => {
    const { account, counters } = setUp({ storedToken: cloud.token });
    await settle(account);
    const before = account.profile();
    expect(before).not.toBeNull();
    breakIt(cloud);
    await account.refresh();
    expect([account.profile(), account.error(), account.loading()]).toEqual([before, error, false]);
    expect(counters.errors.includes('auth')).toBe(countsAuth);
  });

  it('signed out, a refresh clears the profile and sends nothing', async () => {
    const { account } = setUp();
    await account.refresh();
    expect([account.profile(), account.error(), account.loading(), cloud.of('/api/me')]).toEqual([null, null, false, []]);
  });

  it('signed in without a token to send, the refresh asks to sign in again', async () => {
    const hosted = new FakeSignInClient();
    hosted.sessionToken = null;
    hosted.user.set({ id: 'u', primaryEmailAddress: null, hasImage: false, imageUrl: '', organizationMemberships: [] });
    const { account } = setUp({ desktop: false, hosted });
    await account.refresh();
    expect([account.error(), cloud.of('/api/me')]).toEqual([NO_SESSION_TOKEN, []]);
  });

  it('an unrecognised level leaves the access level as it was', async () => {
    cloud.profile = { level: 'superuser', owners: [] };
    const { account, capability } = setUp({ storedToken: cloud.token });
    capability.resolveFrom('builder');
    await settle(account);
    expect([account.profile(), capability.level()]).toEqual([cloud.profile, 'builder']);
  });

  it('never sends the token to a plain-http address of another machine', async () => {
    const { account, terminal, toast } = setUp({ storedToken: cloud.token, cloudUrl: 'http://cloud.example.com' });
    await settle(account);
    const sentence = 'The Zelkor Cloud address http://cloud.example.com does not use https, so the sign-in is not sent to it.';
    expect(account.error()).toBe(sentence);
    await account.signOut();
    await account.signIn();
    expect(problems(terminal)).toEqual([`error: Desktop sign-in: ${sentence}`]);
    expect(lastToast(toast)![1]).toBe('Could not reach Zelkor Cloud');
    expect(cloud.requests).toEqual([]);
  });

  it.each<[string, (c: CloudStandIn) => void, (string | undefined)[] | null, string[]]>([
    [
      'ends "timed-out"',
      (c) => c.redeemReplies.push({ status: 404 }),
      ['warning', 'Sign-in was not completed', 'The browser sign-in did not finish in time. You can start again whenever you like.'],
      [],
    ],
    [
      'is refused',
      (c) => c.redeemReplies.push({ status: 403 }),
      [
        'error',
        'Sign-in was refused',
        'Zelkor Cloud would not authorize this device. Try again, or contact support if it keeps happening.',
      ],
      [],
    ],
    [
      'cannot start',
      (c) => (c.startStatus = 500),
      [
        'error',
        'Sign-in was refused',
        'Zelkor Cloud would not authorize this device. Try again, or contact support if it keeps happening.',
      ],
      [`error: Desktop sign-in: BASE/api/auth/device/start answered HTTP 500`],
    ],
  ])('a sign-in that %s says so', async (_label, script, toastShown, lines) => {
    script(cloud);
    const { account, toast, terminal } = setUp();
    await account.signIn();
    expect(lastToast(toast)).toEqual(toastShown);
    expect(problems(terminal)).toEqual(lines.map((l) => l.replace('BASE', base)));
    expect(account.signedIn()).toBe(false);
  });

  it('when the browser cannot open, the console and a warning give the page to open by hand', async () => {
    const { account, host, toast, terminal } = setUp();
    host.fail('plugin:opener|open_url', new Error('no browser'));
    const signingIn = account.signIn();
    for (let i = 0; i < 200 && toast.entries().length === 0; i++) await new Promise((r) => setTimeout(r, 2));
    const page = TestBed.inject(DesktopAuthService).pendingUrl()!;
    expect(problems(terminal)).toEqual([
      'error: Desktop sign-in: Could not open the browser: no browser',
      `warning: Open this page to sign in: ${page}`,
    ]);
    expect(lastToast(toast)).toEqual([
      'warning',
      'Open the sign-in page yourself',
      `This app could not launch your browser, but the sign-in is still valid for two minutes. Open: ${page}`,
    ]);
    cloud.approve(new URL(page).searchParams.get('c')!);
    await signingIn;
    expect(account.signedIn()).toBe(true);
  });

  it('signing out forgets the token and the profile and deletes the keychain entry', async () => {
    const { account, host } = setUp({ storedToken: cloud.token });
    await settle(account);
    await account.signOut();
    TestBed.tick();
    expect([account.signedIn(), account.profile(), account.error(), await account.sessionToken()]).toEqual([false, null, null, null]);
    expect(host.callsOf('set_secret').at(-1)).toEqual({ key: 'zelkor-auth:device-token', value: '' });
  });
});

describe('CloudAccountService in a browser page', () => {
  it('opens the hosted sign-in and reads the hosted user, token and memberships', async () => {
    const hosted = new FakeSignInClient();
    cloud.token = 'hosted-token';
    cloud.profile = { level: 'operator', owners: [{ ownerId: 'org_m' }, { ownerId: 'org_zzzzzzzzzz' }] };
    const { account, owners } = setUp({ desktop: false, hosted });
    expect(await account.sessionToken()).toBeNull();
    await account.signIn();
    expect(hosted.calls).toEqual([`openSignIn ${location.href}`]);
    hosted.user.set({
      id: 'user_9',
      primaryEmailAddress: { emailAddress: 'grace@example.com' },
      hasImage: true,
      imageUrl: 'https://img.zelkor-id.com/g.png?v=2',
      organizationMemberships: [{ organization: { id: 'org_m', name: 'Members' } }, { organization: { id: 5, name: 'x' } }],
    });
    await settle(account);
    expect([account.email(), account.avatarUrl()]).toEqual([
      'grace@example.com',
      'https://img.zelkor-id.com/g.png?v=2&width=64&height=64&fit=crop&quality=85',
    ]);
    expect(owners.owners().map((o) => o.label)).toEqual(['Personal', 'Members', 'Organisation zzzzzz']);
    expect(cloud.of('/api/me').at(-1)!.headers['authorization']).toBe('Bearer hosted-token');
  });
});

describe('OwnerSwitchService', () => {
  async function signedInWith(profileOwners: unknown[], options: Options = {}) {
    cloud.profile = { level: 'admin', owners: profileOwners };
    const env = setUp({ storedToken: cloud.token, ...options });
    await settle(env.account);
    return { ...env, switcher: TestBed.inject(OwnerSwitchService), confirm: TestBed.inject(ConfirmDialogService) };
  }
  const ORGS = [
    { ownerId: 'org_acme', name: 'Acme' },
    { ownerId: 'org_beta', name: 'Beta' },
  ];

  it('closes the documents, switches, reloads and refreshes the profile with the owner header', async () => {
    const { switcher, documents, owners } = await signedInWith(ORGS);
    documents.docs = [{ name: 'Saved', dirty: false }];
    const backup = TestBed.inject(WorkflowBackupService);
    const backupReset = vi.spyOn(backup, 'resetForOwner');
    expect(await switcher.switchTo('org_acme')).toBe(true);
    expect(documents.calls).toEqual(['close', 'reload']);
    // The previous owner's backup rows are gone before anything could restore one into the new owner.
    expect(backupReset).toHaveBeenCalledTimes(1);
    expect(cloud.of('/api/backups').at(-1)?.headers['x-zelkor-owner']).toBe('org_acme');
    expect([owners.activeOrgId(), owners.ownerHeader(), owners.storageOwner()]).toEqual([
      'org_acme',
      { 'X-Zelkor-Owner': 'org_acme' },
      'org_acme',
    ]);
    expect(cloud.of('/api/me').at(-1)!.headers['x-zelkor-owner']).toBe('org_acme');
    expect(switcher.activeOwner$()).toEqual({ orgId: 'org_acme', label: 'Acme' });
  });

  it.each<[string, string | null, boolean]>([
    ['the owner already active', null, false],
    ['an organisation not in the list', 'org_gone', false],
  ])('a switch to %s is refused and closes nothing', async (_label, target, result) => {
    const { switcher, documents } = await signedInWith(ORGS);
    documents.docs = [{ name: 'Draft', dirty: true }];
    expect(await switcher.switchTo(target)).toBe(result);
    expect(documents.calls).toEqual([]);
  });

  it.each<[string, string[], string, boolean, string[]]>([
    ['one unsaved document, declined', ['Invoices'], 'and Invoices has changes', false, []],
    ['two unsaved documents, accepted', ['Invoices', 'Triage'], 'and Invoices, Triage have changes', true, ['close', 'reload']],
  ])('%s', async (_label, names, wording, accept, calls) => {
    const { switcher, documents, confirm } = await signedInWith(ORGS);
    documents.docs = [...names.map((name) => ({ name, dirty: true })), { name: 'Clean', dirty: false }];
    const switching = switcher.switchTo('org_beta');
    const asked = confirm.active()!;
    expect([asked.title, asked.confirmLabel, asked.cancelLabel, asked.tone]).toEqual([
      'Discard unsaved changes?',
      'Discard and switch',
      'Keep editing',
      'danger',
    ]);
    expect(asked.message).toContain(wording);
    // A second switch while the question is open is refused at once.
    expect(await switcher.switchTo('org_acme')).toBe(false);
    if (accept) confirm.accept();
    else confirm.cancel();
    expect(await switching).toBe(accept);
    expect(documents.calls).toEqual(calls);
  });

  it('in a browser page tells the hosted session, and a failure only warns', async () => {
    const hosted = new FakeSignInClient();
    hosted.failActiveOrganization = true;
    hosted.user.set({ id: 'u', primaryEmailAddress: null, hasImage: false, imageUrl: '', organizationMemberships: [] });
    cloud.token = 'hosted-token';
    const { switcher, toast } = await signedInWith(ORGS, { desktop: false, hosted });
    expect(await switcher.switchTo('org_beta')).toBe(true);
    expect(hosted.calls).toContain('setActiveOrganization org_beta');
    expect(lastToast(toast)![1]).toBe('Switched, with one thing outstanding');
  });

  it('a profile that drops the active organisation falls back to personal through the switch steps', async () => {
    const { switcher, documents, owners, account, toast } = await signedInWith(ORGS);
    await switcher.switchTo('org_acme');
    documents.calls.length = 0;
    documents.docs = [{ name: 'Acme draft', dirty: true }];
    cloud.profile = { level: 'admin', owners: [{ ownerId: 'org_beta', name: 'Beta' }] };
    await account.refresh();
    expect(documents.calls).toEqual(['close', 'reload']);
    expect([owners.activeOrgId(), owners.ownerHeader()]).toEqual([null, {}]);
    expect(lastToast(toast)).toEqual(['warning', 'Switched to Personal', 'Acme is no longer one of your organisations.']);
    await account.refresh();
    expect(cloud.of('/api/me').at(-1)!.headers['x-zelkor-owner']).toBeUndefined();
  });
});
