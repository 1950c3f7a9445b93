// The managed cloud as the desktop suites meet it: the sign-in stand-in with the backup, proposal and deployed
// workflow routes answered from memory in their wire format, and the steps that sign the app in.
import { CloudStandIn, type SeenRequest, type StandInReply } from '../../ui/app/cloud/testing/cloud-stand-in';
import type { AppSession } from './harness';

interface StoredBackup {
  workflowId: string;
  name: string;
  revision: number;
  revisions: Map<number, { spec: unknown; connections: unknown }>;
  savedAt: string;
  deletedAt: string | null;
}

interface Portal {
  record: Record<string, unknown> | null;
  tokens: { id: string; label: string; createdAt: string }[];
}

const field = (value: unknown, key: string): unknown =>
  value && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;

/** The managed cloud's account routes and one deployed workflow's routes, kept in memory. */
export class ManagedCloud {
  readonly stand = new CloudStandIn();
  readonly backups = new Map<string, StoredBackup>();
  /** Ids whose next upload meets a newer cloud revision. */
  readonly conflictNext = new Set<string>();
  /** Deployed specs by workflow id. */
  readonly deployed = new Map<string, unknown>();
  readonly portals = new Map<string, Portal>();
  readonly proposals = new Map<string, Record<string, unknown>[]>();
  readonly proposalSpecs = new Map<string, unknown>();
  private counter = 0;

  constructor() {
    this.stand.routes = (request) => this.answer(request);
  }

  start(): Promise<string> {
    return this.stand.start();
  }

  stop(): Promise<void> {
    return this.stand.stop();
  }

  /** Another machine uploads a newer revision: the next upload from this one meets it. */
  uploadElsewhere(workflowId: string): void {
    const stored = this.backups.get(workflowId);
    if (!stored) throw new Error(`No backup of ${workflowId} to replace.`);
    stored.revisions.set(stored.revision + 1, stored.revisions.get(stored.revision)!);
    stored.revision += 1;
    stored.deletedAt = null;
    stored.savedAt = new Date().toISOString();
    this.conflictNext.add(workflowId);
  }

  of(method: string, path: string): SeenRequest[] {
    return this.stand.requests.filter((r) => r.method === method && r.path === path);
  }

  private answer(r: SeenRequest): StandInReply | null {
    if (r.headers['authorization'] !== `Bearer ${this.stand.token}`) return { status: 401, body: { error: 'Sign in again.' } };
    const parts = r.path.split('/').filter(Boolean).map(decodeURIComponent);
    if (parts[0] === 'api' && parts[1] === 'backups') return this.backup(r, parts.slice(2));
    if (parts[0] === 'api' && parts[1] === 'proposals') return this.proposal(r, parts.slice(2));
    if (parts[0] === 'api' && parts[1] === 'deployments') {
      const deployments = [...this.deployed.entries()].map(([workflowId, spec]) => ({
        workflowId,
        workflowName: String(field(spec, 'name') ?? workflowId),
        deployedAt: '2026-12-01T10:00:00Z',
        updatedAt: '2026-12-01T10:00:00Z',
        runsThisMonth: 0,
        cronArmed: false,
        portalSlug: null,
      }));
      return { status: 200, body: { deployments, month: '2026-12' } };
    }
    if (parts[0] === 'agents' && parts[1] === 'workflow-agent' && parts[2]) return this.instance(r, parts[2], parts.slice(3).join('/'));
    return null;
  }

  private backup(r: SeenRequest, rest: string[]): StandInReply {
    const rows = () =>
      [...this.backups.values()].map((b) => ({
        workflowId: b.workflowId,
        name: b.name,
        revision: b.revision,
        sizeBytes: JSON.stringify(b.revisions.get(b.revision)).length,
        savedAt: b.savedAt,
        deletedAt: b.deletedAt,
        ...(b.deletedAt ? { daysRemaining: 30 } : {}),
      }));
    if (rest.length === 0 && r.method === 'GET')
      return { status: 200, body: { backups: rows(), cap: 25, used: this.backups.size, revisionsKept: 10 } };
    if (rest.length === 0 && r.method === 'DELETE') {
      this.backups.clear();
      return { status: 200, body: { ok: true } };
    }
    const [id, revision] = rest;
    const stored = this.backups.get(id);
    if (r.method === 'POST' && rest.length === 1) {
      if (this.conflictNext.delete(id)) {
        return { status: 409, body: { error: 'A newer copy is in the cloud.', code: 'backup_conflict', revision: stored?.revision ?? 1 } };
      }
      const spec = field(r.body, 'spec');
      const next = (stored?.revision ?? 0) + 1;
      const entry: StoredBackup = stored ?? { workflowId: id, name: '', revision: 0, revisions: new Map(), savedAt: '', deletedAt: null };
      entry.name = String(field(spec, 'name') ?? id);
      entry.revision = next;
      entry.revisions.set(next, { spec, connections: field(r.body, 'connections') ?? [] });
      entry.savedAt = new Date().toISOString();
      entry.deletedAt = null;
      this.backups.set(id, entry);
      return { status: 200, body: { revision: next } };
    }
    if (!stored) return { status: 404, body: { error: 'No such backup.' } };
    if (r.method === 'GET' && revision !== undefined) {
      const copy = stored.revisions.get(Number(revision));
      return copy ? { status: 200, body: copy } : { status: 404, body: { error: 'No such revision.' } };
    }
    if (r.method === 'DELETE') {
      if (r.search.includes('purge=1')) this.backups.delete(id);
      else stored.deletedAt = new Date().toISOString();
      return { status: 200, body: { ok: true } };
    }
    return { status: 405, body: { error: 'Not allowed.' } };
  }

  private proposal(r: SeenRequest, rest: string[]): StandInReply {
    const [workflowId, proposalId, decision] = rest;
    const queue = this.proposals.get(workflowId) ?? [];
    this.proposals.set(workflowId, queue);
    if (!proposalId && r.method === 'GET') return { status: 200, body: { workflowId, proposals: queue, proposalsKept: 20 } };
    if (!proposalId && r.method === 'POST') {
      for (const row of queue) if (row['status'] === 'pending') row['status'] = 'superseded';
      this.counter += 1;
      const row = { proposalId: `prop-${this.counter}`, workflowId, status: 'pending', revision: 1, createdAt: new Date().toISOString() };
      queue.unshift(row);
      this.proposalSpecs.set(row.proposalId, field(r.body, 'spec'));
      return { status: 200, body: { proposal: row } };
    }
    const row = queue.find((p) => p['proposalId'] === proposalId);
    if (!row) return { status: 404, body: { error: 'No such proposal.' } };
    if (!decision && r.method === 'GET')
      return { status: 200, body: { proposal: row, spec: this.proposalSpecs.get(proposalId), connections: [] } };
    if (decision === 'publish' && r.method === 'POST') {
      row['status'] = 'published';
      row['revision'] = Number(row['revision']) + 1;
      this.deployed.set(workflowId, this.proposalSpecs.get(proposalId));
      return { status: 200, body: { proposal: row } };
    }
    if (decision === 'reject' && r.method === 'POST') {
      row['status'] = 'rejected';
      return { status: 200, body: { proposal: row } };
    }
    return { status: 405, body: { error: 'Not allowed.' } };
  }

  private instance(r: SeenRequest, workflowId: string, route: string): StandInReply {
    const portal = this.portals.get(workflowId) ?? { record: null, tokens: [] };
    this.portals.set(workflowId, portal);
    const record = () => (portal.record ? { ...portal.record, tokens: portal.tokens } : null);
    switch (`${r.method} ${route}`) {
      case 'GET workflow': {
        const spec = this.deployed.get(workflowId);
        return spec ? { status: 200, body: { spec } } : { status: 404, body: { error: 'Nothing deployed.' } };
      }
      case 'POST workflow':
        this.deployed.set(workflowId, r.body);
        return { status: 200, body: { ok: true } };
      case 'GET connections':
        return { status: 200, body: { connections: [] } };
      case 'POST connections':
        return { status: 200, body: { ok: true } };
      case 'GET status':
        return { status: 200, body: { hasWorkflow: this.deployed.has(workflowId), savedAt: null } };
      case 'GET portal':
        return { status: 200, body: { record: record(), validation: { errors: [], warnings: [] }, workerBuild: null } };
      case 'POST publish': {
        const trigger = (field(field(this.deployed.get(workflowId), 'graph'), 'nodes') as unknown[] | undefined)?.find(
          (n) => field(n, 'kind') === 'portal-trigger',
        );
        const data = field(trigger, 'data');
        portal.record = {
          slug: String(field(data, 'slug') || 'support-desk'),
          access: field(data, 'access') === 'token' ? 'token' : 'public',
          embedEnabled: false,
          embedOrigins: [],
          embedLabel: '',
          hits: 0,
          lastHitAt: null,
        };
        return { status: 200, body: { ok: true, record: record(), validation: { errors: [], warnings: [] } } };
      }
      case 'POST unpublish':
        portal.record = null;
        portal.tokens = [];
        return { status: 200, body: { ok: true } };
      case 'POST portal-tokens': {
        this.counter += 1;
        portal.tokens.push({ id: `key-${this.counter}`, label: String(field(r.body, 'label') ?? ''), createdAt: new Date().toISOString() });
        return { status: 200, body: { ok: true, secret: `zpk_live_${this.counter}_secretvalue` } };
      }
      case 'GET portal-runs':
        return { status: 200, body: { runs: [] } };
      default:
        if (r.method === 'DELETE' && route.startsWith('portal-tokens/')) {
          const id = route.slice('portal-tokens/'.length);
          portal.tokens = portal.tokens.filter((t) => t.id !== id);
          return { status: 200, body: { ok: true } };
        }
        return null;
    }
  }
}

/** Signs the app in as the stand-in's user: the cloud address, the device token in the keychain, then a reload. */
export async function signIn(app: AppSession, base: string, token: string): Promise<void> {
  await app.execute('localStorage.setItem("zelkor.layout.zelkorCloudUrl", JSON.stringify(arguments[0]))', base);
  const stored = await app.invoke('set_secret', { key: 'zelkor-auth:device-token', value: token });
  if (!stored.ok) throw new Error(`The keychain refused the token: ${JSON.stringify(stored.error)}`);
  await app.execute('location.reload()');
  await app.waitFor(async () => {
    try {
      return await app.execute<boolean>('return !!document.querySelector(".zelkor-toolbar__avatar")');
    } catch {
      return false;
    }
  }, 30_000);
}

/** The visible toasts' text. */
export const toastTexts = (app: AppSession): Promise<string[]> =>
  app.execute<string[]>('return [...document.querySelectorAll(".zelkor-toast")].map((t) => t.innerText.replace(/\\s+/g, " ").trim())');

/** Clicks the first visible button inside `scope` whose text is `label`, in the page. */
export async function pressButton(app: AppSession, scope: string, label: string): Promise<void> {
  await app.waitFor(
    () =>
      app.execute<boolean>(
        `const button = [...document.querySelectorAll(arguments[0] + ' button')]
           .find((b) => b.textContent.trim() === arguments[1] && b.getClientRects().length > 0 && !b.disabled);
         if (button) button.click();
         return !!button;`,
        scope,
        label,
      ),
    10_000,
  );
}

/** The text of the first element matching `selector`, spaces folded. */
export const textOf = (app: AppSession, selector: string): Promise<string> =>
  app.execute<string>(
    'const el = document.querySelector(arguments[0]); return el ? el.innerText.replace(/\\s+/g, " ").trim() : ""',
    selector,
  );

/** Presses an entry of a toolbar menu, the menu opened by its title first. */
export async function menu(app: AppSession, title: string, entry: string): Promise<void> {
  await pressButton(app, '.zelkor-toolbar', title);
  await app.waitFor(() =>
    app.execute<boolean>(
      `const label = [...document.querySelectorAll('.zelkor-menu--root .zelkor-menu__label')].find((l) => l.textContent.trim() === arguments[0]);
       label?.closest('button').click();
       return !!label;`,
      entry,
    ),
  );
}

/** Reloads the page (after WebKit has written local storage) and waits for the workspace again. */
export async function reload(app: AppSession, ready = '.zelkor-statusbar'): Promise<void> {
  await new Promise((r) => setTimeout(r, 1500));
  await app.execute('location.reload()');
  await app.waitFor(async () => {
    try {
      return await app.execute<boolean>('return !!document.querySelector(arguments[0])', ready);
    } catch {
      return false;
    }
  }, 30_000);
}

/** Answers the open question: types into its field when given a text, then presses its confirm button. */
export async function answerQuestion(app: AppSession, title: string, text?: string): Promise<void> {
  await app.waitFor(async () => (await textOf(app, '.zelkor-confirm__title')) === title, 10_000);
  if (text !== undefined) {
    await app.execute(
      `const input = document.querySelector('.zelkor-confirm__input');
       input.value = arguments[0];
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      text,
    );
  }
  await app.execute('document.querySelector(".zelkor-confirm__btn--filled").click()');
}
