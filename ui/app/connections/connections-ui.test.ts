import 'fake-indexeddb/auto';
import type { Type } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BROWSER_PROFILE, checkPortability } from '../cloud/logic';
import { ToastService } from '../frame';
import { STORAGE_IDB_FACTORY, StorageService, WorkflowService } from '../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed, type WorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { BUILTIN_CONNECTOR_BUNDLES } from './builtin-connectors.logic';
import { ConnectionService } from './connection.service';
import { ConnectionEditorDialogService, ConnectorInstallDialogService, ConnectorPackageDialogService } from './connection-dialogs.service';
import { ConnectionsPanel } from './connections-panel/connections-panel.component';
import { serializeConnector, type ConnectorBundle } from './connector.logic';
import { CONNECTOR_PORTABILITY, ConnectorService } from './connector.service';
import { CONNECTION_DEPLOY_TARGET, type ConnectionDeployTarget } from './connection-dialogs.service';
import { connectionEnvVar } from './connection.logic';
import { ConnectionEditorDialog } from './dialogs/connection-editor-dialog.component';
import { ConnectorInstallDialog } from './dialogs/connector-install-dialog.component';
import { ConnectorPackageDialog } from './dialogs/connector-package-dialog.component';
import { HOST_PROFILE } from './sql-host.service';

const [REST] = BUILTIN_CONNECTOR_BUNDLES;

afterEach(teardownWorkflowTestBed);

function setup(desktop = false, target?: ConnectionDeployTarget): WorkflowTestBed {
  const bed = setupWorkflowTestBed({
    desktop,
    providers: [
      ...(target ? [{ provide: CONNECTION_DEPLOY_TARGET, useValue: target }] : []),
      { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
      { provide: StorageService, useClass: StorageService },
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      {
        provide: CONNECTOR_PORTABILITY,
        useValue: (spec: unknown, connections: readonly unknown[]) => checkPortability(spec, BROWSER_PROFILE, connections),
      },
    ],
  });
  const stored = new Set<string>();
  bed.host
    .handle('set_secret', (args) => {
      if (args['value'] === '') stored.delete(String(args['key']));
      else stored.add(String(args['key']));
      return null;
    })
    .handle('has_secret', (args) => stored.has(String(args['key'])));
  return bed;
}

async function mount<T>(component: Type<T>): Promise<{ fixture: ComponentFixture<T>; el: HTMLElement; settle: () => Promise<void> }> {
  const fixture = TestBed.createComponent(component);
  const settle = async () => {
    for (let i = 0; i < 8; i += 1) await new Promise((r) => setTimeout(r, 0));
    fixture.detectChanges();
  };
  fixture.detectChanges();
  await settle();
  return { fixture, el: fixture.nativeElement as HTMLElement, settle };
}

const toasts = () =>
  TestBed.inject(ToastService)
    .entries()
    .map((t) => [t.summary, t.detail ?? '']);

function button(el: HTMLElement, text: string): HTMLButtonElement {
  const found = [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`No button "${text}" in: ${el.textContent}`);
  return found;
}

function type(input: HTMLInputElement | HTMLSelectElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input'));
}

function pick(el: HTMLElement, file: File): void {
  const input = el.querySelector<HTMLInputElement>('input[data-connector-file]')!;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new Event('change'));
}

describe('connections panel', () => {
  it('shows the empty state, the built-in connectors and no remove button for them', async () => {
    setup();
    const { el } = await mount(ConnectionsPanel);
    expect(el.textContent).toContain('No connections yet.');
    expect(el.textContent).toContain('Or set up a connector below - it fills in the address and credential fields for you.');
    const card = el.querySelector('[data-connector-id="builtin:cx-rest-api"]')!;
    expect(card.textContent).toContain('· built in');
    expect(card.textContent).toContain('Needs apiToken');
    expect(card.querySelector('[aria-label="Remove REST API (generic)"]')).toBeNull();
  });

  it.each([
    [
      'a token-shaped description',
      () => serializeConnector({ ...REST, id: 'cx-shared', description: 'use ghp' + '_' + 'a1B2'.repeat(6) }),
      'description: This value looks like a GitHub token. A connector declares the secrets it needs by name and never carries their values.',
    ],
    ['text that is not JSON', () => '{', /^The connector file is not valid JSON: /],
  ])('refuses %s with a toast and opens nothing', async (_what, text, detail) => {
    setup();
    const { el, settle } = await mount(ConnectionsPanel);
    pick(el, new File([text()], 'bad.connector.json'));
    await settle();
    const [summary, shown] = toasts().at(-1)!;
    expect(summary).toBe('That connector cannot be installed');
    expect(shown).toMatch(detail);
    expect(TestBed.inject(ConnectorInstallDialogService).visible()).toBe(false);
  });

  it('refuses a file over 6 MiB before reading it', async () => {
    setup();
    const { el, settle } = await mount(ConnectionsPanel);
    const file = new File(['{}'], 'huge.connector.json');
    Object.defineProperty(file, 'size', { value: 7 * 1024 * 1024 });
    const read = vi.spyOn(FileReader.prototype, 'readAsText');
    pick(el, file);
    await settle();
    expect(read).not.toHaveBeenCalled();
    expect(toasts().at(-1)).toEqual(['That connector cannot be installed', 'The connector file is 7168kB, over the 2048kB limit.']);
  });

  it('opens the install dialog on a good file with its name, and flags a connector whose connection is gone', async () => {
    setup();
    const { el, settle } = await mount(ConnectionsPanel);
    pick(el, new File([serializeConnector({ ...REST, id: 'cx-orders', name: 'Orders' })], 'orders.connector.json'));
    await settle();
    const dialog = TestBed.inject(ConnectorInstallDialogService);
    expect([dialog.visible(), dialog.bundle()?.id, dialog.fileName()]).toEqual([true, 'cx-orders', 'orders.connector.json']);

    const connections = TestBed.inject(ConnectionService);
    const made = await connections.create({ name: 'Orders API', type: 'http', secretKeys: ['apiToken'] });
    await TestBed.inject(ConnectorService).install({ ...REST, id: 'cx-orders' }, { connectionId: made.id });
    await settle();
    expect(el.querySelector('[data-connector-id="cx-orders"]')!.textContent).toContain('Orders API');
    await connections.remove(made.id);
    await settle();
    const card = el.querySelector('[data-connector-id="cx-orders"]')!.textContent!;
    expect(card).toContain('Connection removed');
    expect(card).toContain('Needs apiToken');
  });

  it('removes an installed connector after confirming, and exports one as its file', async () => {
    const bed = setup();
    const { el, settle } = await mount(ConnectionsPanel);
    await TestBed.inject(ConnectorService).install({ ...REST, id: 'cx-orders', name: 'Orders' }, { skipConnection: true });
    await settle();
    const saved: { name: string; text: string }[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:x');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      saved.push({ name: this.download, text: this.href });
    });
    el.querySelector<HTMLButtonElement>('[aria-label="Export Orders"]')!.click();
    await settle();
    expect(saved).toEqual([{ name: 'orders.connector.json', text: 'blob:x' }]);
    expect(toasts().at(-1)).toEqual(['Connector exported', 'orders.connector.json']);

    bed.confirmAnswers.push(true);
    el.querySelector<HTMLButtonElement>('[aria-label="Remove Orders"]')!.click();
    await settle();
    expect(bed.confirms.at(-1)?.title).toBe('Remove connector?');
    expect(bed.confirms.at(-1)?.message).toMatch(/^"Orders" and its 3 palette steps will be removed\./);
    expect(toasts().at(-1)).toEqual(['Connector removed', 'Orders']);
    expect(el.querySelector('[data-connector-id="cx-orders"]')).toBeNull();
  });

  it('deletes a connection after naming the workflows that use it', async () => {
    const bed = setup();
    const { el, settle } = await mount(ConnectionsPanel);
    await TestBed.inject(ConnectionService).create({ name: 'Orders API', type: 'http' });
    await settle();
    bed.confirmAnswers.push(true);
    el.querySelector<HTMLButtonElement>('[aria-label="Delete Orders API"]')!.click();
    await settle();
    expect(bed.confirms.at(-1)).toEqual({
      title: 'Delete connection?',
      message: '"Orders API" and every secret stored for it will be removed. This can\'t be undone.',
    });
    expect(toasts().at(-1)).toEqual(['Connection deleted', 'Orders API']);
    expect(el.textContent).toContain('No connections yet.');
  });
});

describe('connection editor', () => {
  async function openEditor(desktop = false) {
    const bed = setup(desktop);
    const view = await mount(ConnectionEditorDialog);
    TestBed.inject(ConnectionEditorDialogService).openNew();
    await view.settle();
    const dialog = view.fixture.componentInstance;
    return { bed, ...view, dialog, connections: TestBed.inject(ConnectionService) };
  }

  it('refuses a blank name and writes nothing, then creates and switches to editing', async () => {
    const { el, settle, connections } = await openEditor();
    expect(el.textContent).toContain('Save the connection first to add secret values.');
    expect([...el.querySelectorAll('#cx-type option')].map((o) => o.textContent)).toEqual([
      'HTTP',
      'OAuth 2.0',
      'SQL database',
      'AWS (SigV4)',
      'SMTP',
    ]);
    button(el, 'Create connection').click();
    await settle();
    expect(el.textContent).toContain('Name must be between 1 and 100 characters.');
    expect(connections.connections()).toEqual([]);
    type(el.querySelector<HTMLInputElement>('#cx-name')!, 'Orders API');
    button(el, 'Create connection').click();
    await settle();
    expect(toasts().at(-1)).toEqual(['Connection created', 'Orders API']);
    expect(el.textContent).toContain('Edit connection');
    expect(el.querySelector('[data-secrets-note]')!.textContent).toContain('This host has neither, so secret entry is disabled here.');
    expect(el.querySelector('[data-secret-row]')).toBeNull();
  });

  it('stores the later of two equal setting keys, drops SQL limits when the type changes, and adds the auth secrets', async () => {
    const { dialog, settle, connections } = await openEditor();
    const made = await connections.create({ name: 'DB', type: 'sql', secretKeys: ['token'], limits: { maxRows: 5 } });
    TestBed.inject(ConnectionEditorDialogService).openEdit(made);
    await settle();
    dialog.configRows.set([
      { key: 'baseUrl', value: 'https://a.example.test' },
      { key: 'baseUrl', value: 'https://b.example.test' },
    ]);
    dialog.type.set('http');
    dialog.authMode.set('header');
    dialog.authDraft.set({ header: 'X-Api-Key', secretKey: 'apiKey' });
    await dialog.save();
    const saved = connections.connections().find((c) => c.id === made.id)!;
    expect(saved.config).toEqual({ baseUrl: 'https://b.example.test' });
    expect(saved.limits).toBeUndefined();
    expect(saved.secretKeys).toEqual(['token', 'apiKey']);
    expect(saved.auth).toEqual({ mode: 'header', header: 'X-Api-Key', secretKey: 'apiKey' });
    expect(toasts().at(-1)).toEqual(['Connection saved', 'DB']);
  });

  it('on the desktop saves a value to the keychain, then an empty value removes it', async () => {
    const { bed, el, dialog, settle, connections } = await openEditor(true);
    const made = await connections.create({ name: 'API', type: 'http', secretKeys: ['apiToken'] });
    TestBed.inject(ConnectionEditorDialogService).openEdit(made);
    await settle();
    const row = el.querySelector('[data-secret-row="apiToken"]')!;
    expect(row.textContent).not.toContain('Stored on this machine');
    const input = row.querySelector<HTMLInputElement>('input[type="password"]')!;
    type(input, 's3cret-value');
    await settle();
    await dialog.saveSecret('apiToken');
    await settle();
    expect(toasts().at(-1)).toEqual(['Secret saved', 'apiToken']);
    expect(input.value).toBe('');
    expect(row.textContent).toContain('Stored on this machine');
    type(input, '');
    await dialog.saveSecret('apiToken');
    await settle();
    expect(toasts().at(-1)).toEqual(['Secret removed', 'apiToken']);
    expect(row.textContent).not.toContain('Stored on this machine');
    expect(bed.host.callsOf('set_secret')).toEqual([
      { key: `conn:${made.id}:apiToken`, value: 's3cret-value' },
      { key: `conn:${made.id}:apiToken`, value: '' },
    ]);
  });
});

describe('connection editor with a deploy target', () => {
  function target(managed: boolean, names: string[] = []) {
    const calls: string[] = [];
    const fake: ConnectionDeployTarget = {
      configured: () => true,
      managed: () => managed,
      connectionSecretNames: async () => [...names],
      putConnectionSecret: async (id, name, value) => {
        calls.push(`put ${name}=${value}`);
        names.push(connectionEnvVar(id, name));
        return true;
      },
      deleteConnectionSecret: async (id, name) => {
        calls.push(`delete ${name}`);
        names.splice(names.indexOf(connectionEnvVar(id, name)), 1);
        return true;
      },
    };
    return { fake, calls };
  }

  async function openOn(desktop: boolean, deploy: ConnectionDeployTarget) {
    const bed = setup(desktop, deploy);
    const view = await mount(ConnectionEditorDialog);
    const made = await TestBed.inject(ConnectionService).create({ name: 'API', type: 'http', secretKeys: ['apiToken'] });
    TestBed.inject(ConnectionEditorDialogService).openEdit(made);
    await view.settle();
    const row = () => view.el.querySelector('[data-secret-row="apiToken"]')!;
    const typeValue = async (value: string) => {
      type(row().querySelector<HTMLInputElement>('input[type="password"]')!, value);
      await view.settle();
    };
    return { bed, ...view, dialog: view.fixture.componentInstance, made, row, typeValue };
  }

  it('stores on this machine and the target after the managed cloud consent, then removes the cloud copy', async () => {
    const { fake, calls } = target(true);
    const { bed, dialog, settle, row, typeValue } = await openOn(true, fake);
    expect(row().textContent).toContain('Not on your deploy target yet - deployed runs cannot resolve it');
    bed.confirmAnswers.push(true);
    await typeValue('v1');
    await dialog.saveSecret('apiToken');
    await settle();
    expect(bed.confirms.map((c) => c.title)).toEqual(['Store these secrets on Zelkor Cloud?']);
    expect(toasts().at(-1)).toEqual(['Secret saved', 'apiToken is stored on this machine and in the cloud.']);
    expect(row().textContent).toContain('Stored on your deploy target');
    // The yes is remembered while the dialog stays open.
    await typeValue('v2');
    await dialog.saveSecret('apiToken');
    expect(bed.confirms).toHaveLength(1);
    bed.confirmAnswers.push(true);
    await dialog.removeCloudSecret('apiToken');
    await settle();
    expect(bed.confirms.at(-1)?.title).toBe('Remove the cloud copy?');
    expect(calls).toEqual(['put apiToken=v1', 'put apiToken=v2', 'delete apiToken']);
    expect(toasts().at(-1)).toEqual(['Cloud copy removed', 'apiToken']);
  });

  it('a declined consent keeps the value local; a browser sends straight to a target that needs no consent', async () => {
    const managed = target(true);
    const local = await openOn(true, managed.fake);
    local.bed.confirmAnswers.push(false);
    await local.typeValue('v1');
    await local.dialog.saveSecret('apiToken');
    expect(managed.calls).toEqual([]);
    expect(toasts().at(-1)).toEqual(['Secret saved', 'apiToken']);
    teardownWorkflowTestBed();

    const own = target(false);
    const browser = await openOn(false, own.fake);
    expect(browser.el.textContent).toContain(
      'This host has no local secret store, so saving a value sends it straight to your deploy target.',
    );
    await browser.typeValue('v9');
    await browser.dialog.saveSecret('apiToken');
    expect(own.calls).toEqual(['put apiToken=v9']);
    expect(browser.bed.confirms).toEqual([]);
    expect(toasts().at(-1)).toEqual(['Secret saved to the cloud', 'apiToken is available to deployed runs.']);
  });
});

describe('connector install dialog', () => {
  async function openInstall(bundle: ConnectorBundle = { ...REST, id: 'cx-orders', name: 'Orders' }) {
    setup();
    const view = await mount(ConnectorInstallDialog);
    TestBed.inject(ConnectorInstallDialogService).open(bundle, { fileName: 'orders.connector.json' });
    await view.settle();
    return { ...view, dialog: view.fixture.componentInstance };
  }

  it('asks for the required settings before installing, then installs with a new connection', async () => {
    const { el, settle, dialog } = await openInstall();
    expect(el.textContent).toContain('3 steps in the palette');
    expect(el.textContent).toContain('1 mapping table');
    expect(el.textContent).toContain('1 http connection');
    expect(el.textContent).toContain('No outbound host can be determined before the connection is configured.');
    expect(el.textContent).toContain('Fill in baseUrl to continue.');
    expect(button(el, 'Install connector').disabled).toBe(true);
    type(el.querySelector<HTMLInputElement>('input[data-config-field="baseUrl"]')!, 'https://api.example.test/v1');
    await settle();
    expect(dialog.egressHosts()).toEqual([]);
    button(el, 'Install connector').click();
    await settle();
    expect(toasts().at(-1)).toEqual(['Connector installed', '"Orders" is ready. Add apiToken in Connections before running it.']);
    expect(TestBed.inject(ConnectorInstallDialogService).visible()).toBe(false);
    const row = TestBed.inject(ConnectorService).byId().get('cx-orders')!;
    expect(
      TestBed.inject(ConnectionService)
        .connections()
        .find((c) => c.id === row.connectionId)?.config,
    ).toEqual({
      baseUrl: 'https://api.example.test/v1',
    });
  });

  it('in existing mode waits for a connection, then lists the hosts it reaches', async () => {
    const connectionsMade = async () =>
      TestBed.inject(ConnectionService).create({ name: 'Mine', type: 'http', config: { baseUrl: 'https://own.example.test' } });
    const { el, settle, dialog } = await openInstall();
    const mine = await connectionsMade();
    await settle();
    dialog.onMode('existing');
    await settle();
    expect(button(el, 'Install connector').disabled).toBe(true);
    type(el.querySelector<HTMLSelectElement>('select[aria-label="Connection"]')!, mine.id);
    await settle();
    expect(el.querySelector('[data-egress-hosts]')!.textContent).toContain('own.example.test');
    expect(button(el, 'Install connector').disabled).toBe(false);
  });

  it('lists what the host cannot run without blocking, and closes on Escape', async () => {
    const { el, settle } = await openInstall(BUILTIN_CONNECTOR_BUNDLES[1]);
    expect(el.textContent).toContain(`${BROWSER_PROFILE.label} cannot run every step:`);
    expect(el.textContent).toContain('You can still install it - the steps will run on a host that supports them.');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(TestBed.inject(ConnectorInstallDialogService).visible()).toBe(false);
  });

  it('warns that steps which write get no write access', async () => {
    const bundle = structuredClone({ ...REST, id: 'cx-orders' });
    bundle.connection.needsWrites = true;
    const { el } = await openInstall(bundle);
    expect(el.textContent).toContain('Installing does not grant write access - turn on "Allow writes" on the connection yourself');
  });

  it('shows a docs link only for an http(s) address', async () => {
    const bundle = structuredClone({ ...REST, id: 'cx-orders' });
    bundle.connection.secretFields = [
      { name: 'apiToken', label: 'Token', docsUrl: 'javascript:alert(1)' },
      { name: 'other', label: 'Other', docsUrl: 'https://docs.example.test/other' },
    ];
    const { el } = await openInstall(bundle);
    const links = [...el.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(links).toEqual(['https://docs.example.test/other']);
  });
});

describe('connector package dialog', () => {
  it('packages the chosen steps without the base address and toasts the file', async () => {
    setup();
    const connections = TestBed.inject(ConnectionService);
    const made = await connections.create({
      name: 'Orders API',
      type: 'http',
      config: { baseUrl: 'http://127.0.0.1:9/api' },
      secretKeys: ['apiToken'],
      auth: { mode: 'bearer', secretKey: 'apiToken' },
    });
    const connectors = TestBed.inject(ConnectorService);
    await connectors.install({ ...REST, id: 'cx-orders' }, { connectionId: made.id });
    const workflow = TestBed.inject(WorkflowService);
    await workflow.whenStarted();
    workflow.addNodeFromCatalog('connector-step:cx-orders:get-record', { x: 0, y: 0 });
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    const written: string[] = [];
    const blob = vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      const reader = new FileReader();
      reader.onload = () => written.push(String(reader.result));
      reader.readAsText(b as Blob);
      return 'blob:connector';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const view = await mount(ConnectorPackageDialog);
    TestBed.inject(ConnectorPackageDialogService).open();
    await view.settle();
    const dialog = view.fixture.componentInstance;
    expect(dialog.candidates().map((n) => n.name)).toEqual(['Get one record']);
    expect(dialog.connectionOptions()).toEqual([{ id: made.id, label: 'Orders API (used here)' }]);
    expect(view.el.textContent).toContain('1 selected');
    type(view.el.querySelector<HTMLInputElement>('input[maxlength="100"]')!, 'Orders');
    await view.settle();
    button(view.el, 'Download connector').click();
    await view.settle();
    expect(blob).toHaveBeenCalledTimes(1);
    expect(toasts().at(-1)).toEqual(['Connector packaged', 'orders.connector.json carries 1 step and no credentials.']);
    const file = JSON.parse(written[0]) as ConnectorBundle;
    expect(file.connection.configFields).toEqual([{ name: 'baseUrl', label: 'Base url', required: true }]);
    expect(file.connection.secretFields).toEqual([{ name: 'apiToken', label: 'Api token' }]);
    expect(written[0]).not.toContain('127.0.0.1');
    expect(written[0]).not.toContain(made.id);
  });
});
