import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { By } from '@angular/platform-browser';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { provideAssistantActions } from '../assistant';
import { CANVAS_DOCUMENT_STORE, ClipboardService, HistoryService, provideCanvasActions, provideDocumentTabs } from '../canvas';
import { CapabilityService, provideCloudActions } from '../cloud';
import { provideRunActions } from '../runs';
import { SettingsService, provideSettingsActions } from '../settings';
import { LOCAL_STORAGE, PreferenceStore } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { STORAGE_IDB_FACTORY, WorkflowService, provideWorkflowActions } from '../workflow';
import { ActionRegistry } from './actions/action-registry.service';
import { provideFrameActions } from './actions/frame.actions';
import type { MenuEntry } from './actions/action.types';
import { ConfirmDialogService } from './confirm/confirm-dialog.service';
import { DocumentTabs } from './document-tabs/document-tabs.component';
import { PANEL_ACCESS } from './panels/panel-access';
import { PanelLayoutService } from './panels/panel-layout.service';
import { clampPanelWidth } from './sidebar/sidebar.component';
import { ToastService } from './toast/toast.service';
import { MenuBar } from './toolbar/menu-bar.component';
import { signInAppearance } from './toolbar/sign-in-appearance';
import { TOOLBAR_ACCOUNT, type AccountOwner, type ToolbarAccount } from './toolbar/toolbar-account';
import { Toolbar } from './toolbar/toolbar.component';
import { TOOLBAR_UPDATES, type ToolbarUpdates } from './toolbar/toolbar-updates';
import {
  CloudDialogService,
  CommandPaletteService,
  PanelExpandService,
  SettingsDialogService,
  provideExpandedView,
} from './dialogs/dialog-state.service';

/** What the root provides for the frame: every feature's actions and the document tabs' source. */
const workspace = () => [
  provideFrameActions(),
  provideWorkflowActions(),
  provideSettingsActions(),
  provideAssistantActions(),
  provideCanvasActions(),
  provideRunActions(),
  provideCloudActions(),
  provideDocumentTabs(),
];

let host: FakeHostBridge;

/** The page around the frame: the host, empty local storage, and the root's bindings of the access level and the canvas's store. */
function pageProviders(bridge: FakeHostBridge) {
  return [
    provideFakeHostBridge(bridge),
    { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
    { provide: PANEL_ACCESS, useExisting: CapabilityService },
    { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
    // No workflow store, whatever IndexedDB an earlier file in the same worker installed globally.
    { provide: STORAGE_IDB_FACTORY, useValue: null },
  ];
}

beforeEach(() => {
  host = new FakeHostBridge({ isDesktop: false });
  TestBed.configureTestingModule({ providers: [...pageProviders(host), workspace()] });
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

describe('side panel width', () => {
  it.each([
    [320, 320],
    [100, 220],
    [5000, 640],
    [0, 320],
    [Number.NaN, 320],
    ['wide', 320],
    [221.5, 221.5],
  ])('%s shows as %s', (stored, shown) => expect(clampPanelWidth(stored)).toBe(shown));
});

describe('document tabs', () => {
  function render() {
    const fixture = TestBed.createComponent(DocumentTabs);
    fixture.detectChanges();
    return {
      fixture,
      workflow: TestBed.inject(WorkflowService),
      dialog: TestBed.inject(ConfirmDialogService),
      tabs: fixture.componentInstance,
    };
  }
  const names = (w: WorkflowService) => w.documents().map((d) => d.name);

  it('closing a clean document asks nothing; the last one leaves a fresh Untitled Workflow', async () => {
    const { workflow, dialog, tabs } = render();
    const only = workflow.documents()[0];
    await tabs.closeDocument(null, only);
    expect(dialog.active()).toBeNull();
    expect(names(workflow)).toEqual(['Untitled Workflow']);
    expect(workflow.documents()[0].docId).not.toBe(only.docId);
  });

  it.each([
    ['cancel', 'cancel', ['Untitled Workflow', 'Imported plan']],
    ['discard', 'accept', ['Untitled Workflow']],
    ['save without a workflow store', 'alternate', ['Untitled Workflow', 'Imported plan']],
  ] as const)('a dirty document asks Cancel, Save or Discard: %s', async (_label, answer, left) => {
    const { workflow, dialog, tabs } = render();
    workflow.importSpec({ name: 'Imported plan', graph: { nodes: [], connections: [] } });
    const dirty = workflow.documents()[1];
    workflow.activateDocument(workflow.documents()[0].docId);
    const closing = tabs.closeDocument(null, dirty);
    expect(dialog.active()).toMatchObject({
      title: 'Unsaved changes',
      message: '"Imported plan" has unsaved changes. Save before closing?',
      alternateLabel: 'Save',
      confirmLabel: 'Discard',
      cancelLabel: 'Cancel',
      tone: 'danger',
    });
    dialog[answer]();
    await closing;
    expect(names(workflow)).toEqual(left);
    if (answer === 'alternate') expect(workflow.activeDocId()).toBe(dirty.docId);
  });

  it('the close button closes without activating the tab first', () => {
    const { fixture, workflow } = render();
    workflow.newWorkflow();
    const [first] = workflow.documents();
    fixture.detectChanges();
    const closeButtons = (fixture.nativeElement as HTMLElement).querySelectorAll<HTMLButtonElement>('[aria-label="Close tab"]');
    closeButtons[0].click();
    expect(workflow.documents().map((d) => d.docId)).not.toContain(first.docId);
  });

  it('the context entry of the active document is "Always in assistant context"; adding another reveals the Assistant tab', () => {
    const { fixture, workflow, tabs } = render();
    workflow.newWorkflow();
    const [background, active] = workflow.documents();
    tabs.onTabContextMenu(new MouseEvent('contextmenu'), active);
    expect(tabs.tabContextMenuItems().map((i) => (i.separator ? '—' : i.label))).toEqual(['Always in assistant context', '—', 'Close']);
    expect(tabs.tabContextMenuItems()[0]).toMatchObject({ label: 'Always in assistant context', disabled: true });
    tabs.onTabContextMenu(new MouseEvent('contextmenu'), background);
    expect(tabs.tabContextMenuItems()[0]).toMatchObject({ label: 'Add to assistant context', icon: 'ti ti-eye' });
    const panels = TestBed.inject(PanelLayoutService);
    panels.collapseRight();
    tabs.tabContextMenuItems()[0].run!();
    expect([panels.activeRight(), panels.collapsedRight()]).toEqual(['assistant', false]);
    fixture.detectChanges();
    const eye = (docId: string) => (fixture.nativeElement as HTMLElement).querySelector(`[data-doc-id="${docId}"] .zelkor-doctab__eye`);
    expect(eye(background.docId)?.getAttribute('title')).toBe("In the assistant's context");
    expect(eye(active.docId)).toBeNull();
  });
});

describe('toolbar', () => {
  function render() {
    const fixture = TestBed.createComponent(Toolbar);
    fixture.detectChanges();
    const menus = fixture.debugElement.query(By.directive(MenuBar)).componentInstance as MenuBar;
    return {
      fixture,
      toolbar: fixture.componentInstance,
      menus,
      panels: TestBed.inject(PanelLayoutService),
      workflow: TestBed.inject(WorkflowService),
    };
  }
  const menu = (menus: MenuBar, label: string) => menus.menus().find((m) => m.label === label)!.items;
  const entry = (items: readonly MenuEntry[], label: string) => items.find((i) => i.label === label)!;
  const key = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event;
  };

  it('has the six menus after the brand', () => {
    const { fixture } = render();
    const bar = (fixture.nativeElement as HTMLElement).querySelector('.zelkor-toolbar__menubar')!;
    expect([...bar.children].map((el) => (el.classList.contains('zelkor-toolbar__brand') ? 'brand' : el.textContent?.trim()))).toEqual([
      'brand',
      'File',
      'Edit',
      'Selection',
      'Arrange',
      'View',
      'Window',
    ]);
  });

  it('the File and View menus keep their entries, shortcuts and separators', () => {
    const { menus } = render();
    const drawn = (items: readonly MenuEntry[]) =>
      items.map((i) => (i.separator ? '—' : i.shortcut ? `${i.label} ${i.shortcut}` : i.label));
    expect(drawn(menu(menus, 'File'))).toEqual([
      'New Workflow Ctrl+N',
      'Open Workflow',
      '—',
      'Build with AI Ctrl+P',
      '—',
      'Save Ctrl+S',
      'Version History',
      '—',
      'Preferences',
      '—',
      'Import',
      'Export',
    ]);
    expect(drawn(entry(menu(menus, 'File'), 'Preferences').items!)).toEqual(['Settings Ctrl+,', 'Sign-in']);
    expect(drawn(menu(menus, 'View'))).toEqual([
      'Zoom In Ctrl+=',
      'Zoom Out Ctrl+-',
      'Reset Zoom Ctrl+0',
      'Fit to Screen Ctrl+Shift+F',
      '—',
      'Toggle Grid Ctrl+G',
      'Disable Grid Snapping Alt+G',
      '—',
      'Hide Minimap',
      '—',
      'Panels',
      '—',
      'Show Console Ctrl+`',
    ]);
    expect(drawn(entry(menu(menus, 'View'), 'Panels').items!)).toEqual([
      'Toggle Left Ctrl+B',
      'Toggle Right Ctrl+Shift+B',
      '—',
      'Expand Active Panel Ctrl+Shift+E',
      '—',
      'Collapse Both Panels',
      'Expand Both Panels',
      '—',
      'Reset Panel Layout',
    ]);
    expect(drawn(menu(menus, 'Arrange'))).toEqual(['Auto-arrange Nodes Ctrl+Shift+L', '—', 'Fit to Screen Ctrl+Shift+F']);
  });

  it('disables the entries of a neighbour that is still a placeholder with "Not available yet"', () => {
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({
      providers: [
        ...pageProviders(host),
        workspace(),
        {
          provide: HistoryService,
          useValue: { available: false, canUndo: () => false, canRedo: () => false, undo: vi.fn(), redo: vi.fn() },
        },
        { provide: ClipboardService, useValue: { available: false, hasContent: () => false, copy: vi.fn(), cut: vi.fn(), paste: vi.fn() } },
      ],
    });
    const { menus } = render();
    for (const label of ['Undo', 'Redo', 'Cut', 'Copy', 'Paste']) {
      expect(entry(menu(menus, 'Edit'), label), label).toMatchObject({ disabled: true, title: 'Not available yet' });
    }
    expect(entry(menu(menus, 'File'), 'New Workflow').disabled).toBeFalsy();
    expect(entry(menu(menus, 'Window'), 'Agents').title).toBeUndefined();
  });

  it('draws the run controls and the end buttons with their tooltips, dividers between groups', () => {
    const { fixture } = render();
    const el = fixture.nativeElement as HTMLElement;
    const drawn = (selector: string) =>
      [...el.querySelectorAll(`${selector} button, ${selector} .zelkor-toolbar__divider`)].map((b) =>
        b instanceof HTMLButtonElement ? [b.getAttribute('aria-label'), b.title, b.disabled] : '|',
      );
    expect(drawn('.zelkor-toolbar__run')).toEqual([
      ['Reset session', 'Reset session', true],
      '|',
      ['Run', 'Run (F5)', false],
      ['Pause', 'Pause (F6)', true],
      ['Step', 'Step (F10)', true],
    ]);
    expect(drawn('.zelkor-toolbar__right')).toEqual([
      ['Cloud', 'Cloud deploy & monitor', false],
      '|',
      ['Grid snapping', 'Disable grid snapping', false],
      '|',
      ['Sign in', 'Sign in', false],
    ]);
    el.querySelector<HTMLButtonElement>('[aria-label="Grid snapping"]')!.click();
    fixture.detectChanges();
    const snap = el.querySelector<HTMLButtonElement>('[aria-label="Grid snapping"]')!;
    expect([snap.title, snap.classList.contains('zelkor-toolbar__btn--off')]).toEqual(['Enable grid snapping', true]);
  });

  it('the Window menu lists allowed tabs by side with checks, and disables the only shown tab of a side', () => {
    const { menus, panels } = render();
    panels.hideTab('properties');
    const items = menu(menus, 'Window');
    expect(items.map((i) => (i.separator ? '—' : i.label))).toEqual([
      'Agents',
      'Workflows',
      'Runs',
      'Skills',
      'Connections',
      '—',
      'Prompt',
      'Properties',
      'Usage',
      'Evals',
      'Assistant',
      'Portal',
      '—',
      'Reset Panel Layout',
    ]);
    expect(entry(items, 'Prompt')).toMatchObject({ icon: 'ti ti-check text-green-500', disabled: true });
    expect(entry(items, 'Skills')).toMatchObject({ icon: 'ti ti-books', disabled: false });
    TestBed.inject(CapabilityService).resolveFrom('editor');
    expect(menu(menus, 'Window').map((i) => i.label)).not.toContain('Skills');
  });

  it('a closed tab entry shows it, activates it and expands its side', () => {
    const { menus, panels } = render();
    panels.collapseLeft();
    entry(menu(menus, 'Window'), 'Skills').run!();
    expect([panels.activeLeft(), panels.collapsedLeft()]).toEqual(['skills', false]);
  });

  it('a chosen entry closes its menu; opening a root menu closes the other', () => {
    const { fixture } = render();
    const el = fixture.nativeElement as HTMLElement;
    const root = (label: string) =>
      [...el.querySelectorAll<HTMLButtonElement>('.zelkor-toolbar__root-button')].find((b) => b.textContent?.trim() === label)!;
    const open = () => [...el.querySelectorAll('[data-menu]')].map((m) => m.getAttribute('data-menu'));
    root('File').click();
    fixture.detectChanges();
    root('View').click();
    fixture.detectChanges();
    expect(open()).toEqual(['View']);
    [...el.querySelectorAll<HTMLButtonElement>('[data-menu="View"] .zelkor-menu__button')]
      .find((b) => b.textContent?.includes('Toggle Grid'))!
      .click();
    fixture.detectChanges();
    expect(open()).toEqual([]);
  });

  it('Ctrl+N opens a document, Ctrl+B and Ctrl+Shift+B toggle the sides, and each cancels the default', () => {
    const { panels, workflow } = render();
    expect(key({ key: 'n', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(workflow.documents()).toHaveLength(2);
    key({ key: 'b', ctrlKey: true });
    key({ key: 'B', ctrlKey: true, shiftKey: true });
    expect([panels.collapsedLeft(), panels.collapsedRight()]).toEqual([true, true]);
    key({ key: 'b', metaKey: true });
    expect(panels.collapsedLeft()).toBe(false);
  });

  it("Expand Active Panel expands the right side's active panel when it has an expanded view, then collapses it", () => {
    TestBed.configureTestingModule({ providers: [provideExpandedView('properties')] });
    const { panels } = render();
    const expand = TestBed.inject(PanelExpandService);
    const run = () => TestBed.inject(ActionRegistry).forKey('expandPanel')!.run!();
    panels.setActive('right', 'properties');
    run();
    expect(expand.expanded()).toBe('properties');
    run();
    expect(expand.expanded()).toBeNull();
    panels.setActive('right', 'assistant');
    run();
    expect(expand.expanded()).toBeNull();
    panels.setActive('right', 'prompt');
    run();
    expect(expand.expanded()).toBeNull();
  });

  it.each([
    ['on the tab that has an expanded view, opens it', 'properties', 'properties'],
    ['on a tab without one, changes nothing', 'prompt', null],
  ])('Ctrl+Shift+E %s', (_label, active, expanded) => {
    TestBed.configureTestingModule({ providers: [provideExpandedView('properties')] });
    const { panels } = render();
    panels.setActive('right', active);
    expect(key({ key: 'E', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(TestBed.inject(PanelExpandService).expanded()).toBe(expanded);
    expect(TestBed.inject(ToastService).entries()).toEqual([]);
  });

  it('View > Panels > Expand Active Panel is enabled for the Properties tab, and Ctrl+Shift+E opens its full view instead of the browser default', () => {
    TestBed.configureTestingModule({ providers: [provideExpandedView('properties')] });
    const { menus, panels } = render();
    panels.setActive('right', 'properties');
    const found = ['Panels', 'Expand Active Panel'].reduce<MenuEntry>((parent, label) => entry(parent.items!, label), {
      items: menu(menus, 'View'),
    });
    expect({ disabled: found.disabled ?? false, title: found.title }).toEqual({ disabled: false, title: undefined });
    expect(key({ key: 'E', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(TestBed.inject(PanelExpandService).expanded()).toBe('properties');
    expect(TestBed.inject(ToastService).entries()).toEqual([]);
  });

  it('File > Build with AI opens the command palette; Ctrl+P opens and closes it instead of the browser default', () => {
    const { menus } = render();
    const build = entry(menu(menus, 'File'), 'Build with AI');
    expect([build.disabled ?? false, build.title ?? null]).toEqual([false, null]);
    const palette = TestBed.inject(CommandPaletteService);
    build.run!();
    expect(palette.visible()).toBe(true);
    expect(key({ key: 'p', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(palette.visible()).toBe(false);
    expect(key({ key: 'p', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(palette.visible()).toBe(true);
    expect(TestBed.inject(ToastService).entries()).toEqual([]);
  });

  it('File > Preferences > Settings and Ctrl+, open the settings window', () => {
    const { menus } = render();
    const settingsEntry = entry(entry(menu(menus, 'File'), 'Preferences').items!, 'Settings');
    expect([settingsEntry.disabled ?? false, settingsEntry.title ?? null]).toEqual([false, null]);
    const dialog = TestBed.inject(SettingsDialogService);
    settingsEntry.run!();
    expect(dialog.visible()).toBe(true);
    dialog.close();
    expect(key({ key: ',', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(dialog.visible()).toBe(true);
    expect(TestBed.inject(ToastService).entries()).toEqual([]);
  });

  it('Escape keeps its default', () => {
    render();
    expect(key({ key: 'Escape' }).defaultPrevented).toBe(false);
  });

  it('export in a plain browser shows "Export failed" with the desktop-only sentence; import likewise', async () => {
    const { menus } = render();
    const toast = TestBed.inject(ToastService);
    await entry(menu(menus, 'File'), 'Export').run!();
    await entry(menu(menus, 'File'), 'Import').run!();
    expect(toast.entries().map((t) => [t.summary, t.detail])).toEqual([
      ['Export failed', 'Saving workflow files is only available in the desktop app.'],
      ['Import failed', 'Opening workflow files is only available in the desktop app.'],
    ]);
  });
});

describe('toolbar account', () => {
  function account(signedIn: boolean) {
    const owners: AccountOwner[] = [
      { orgId: null, label: 'Personal' },
      { orgId: 'org-1', label: 'Acme' },
    ];
    const active = signal(owners[1]);
    const calls: string[] = [];
    const fake: ToolbarAccount = {
      available: true,
      signedIn: signal(signedIn),
      email: signal(signedIn ? 'ada@example.com' : null),
      avatarUrl: signal(null),
      owners: signal(owners),
      activeOwner: active,
      canSwitch: signal(true),
      switchOwner: (orgId) => calls.push(`switch ${orgId}`),
      signIn: () => calls.push('sign in'),
      signOut: () => calls.push('sign out'),
    };
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({ providers: [...pageProviders(host), workspace(), { provide: TOOLBAR_ACCOUNT, useValue: fake }] });
    const fixture = TestBed.createComponent(Toolbar);
    fixture.detectChanges();
    const el = fixture.nativeElement as HTMLElement;
    const click = (selector: string) => {
      el.querySelector<HTMLElement>(selector)!.click();
      fixture.detectChanges();
    };
    const popup = () =>
      [...el.querySelectorAll('.zelkor-menu--popup .zelkor-menu__item')].map((li) => [
        li.textContent?.trim(),
        li.classList.contains('zelkor-toolbar__owner-item--active'),
      ]);
    return { el, calls, click, popup };
  }

  it('signed in: the owner switcher and the avatar each open their pop-up, one at a time', () => {
    const { el, calls, click, popup } = account(true);
    expect(el.querySelector('.zelkor-toolbar__owner')?.getAttribute('title')).toBe('Working in Acme. Click to switch account.');
    expect([el.querySelector('.zelkor-toolbar__avatar')?.textContent?.trim(), el.querySelector('[aria-label="Sign in"]')]).toEqual([
      'A',
      null,
    ]);
    click('.zelkor-toolbar__owner');
    expect(popup()).toEqual([
      ['Personal', false],
      ['Acme', true],
    ]);
    click('.zelkor-toolbar__avatar');
    expect(popup()).toEqual([
      ['ada@example.com', false],
      ['Account settings', false],
      ['Sign out', false],
    ]);
    click('.zelkor-menu--popup .zelkor-menu__item:last-child button');
    expect([calls, popup()]).toEqual([['sign out'], []]);
  });

  it('signed out: the Sign in button signs in', () => {
    const { el, calls, click } = account(false);
    expect(el.querySelector('.zelkor-toolbar__avatar')).toBeNull();
    click('[aria-label="Sign in"]');
    expect(calls).toEqual(['sign in']);
  });
});

describe('toolbar in the desktop host', () => {
  beforeEach(() => {
    TestBed.resetTestingModule();
    host = new FakeHostBridge({ isDesktop: true }).handle('has_provider_key', false);
    TestBed.configureTestingModule({ providers: [...pageProviders(host), workspace()] });
  });
  const fileEntry = (label: string) => {
    const fixture = TestBed.createComponent(Toolbar);
    fixture.detectChanges();
    const menus = fixture.debugElement.query(By.directive(MenuBar)).componentInstance as MenuBar;
    return menus
      .menus()
      .find((m) => m.label === 'File')!
      .items.find((i) => i.label === label)!.run!;
  };

  it('import opens the file as a new unsaved document and says so; a bad file is refused', async () => {
    host
      .handle('plugin:dialog|open', '/home/u/plan.zelkor.json')
      .handle(
        'read_workflow_file',
        JSON.stringify({ version: 1, id: 'wf-1', name: 'Plan', graph: { nodes: [], connections: [] }, savedAt: 'x' }),
      );
    const importWorkflow = fileEntry('Import');
    const workflow = TestBed.inject(WorkflowService);
    const toast = TestBed.inject(ToastService);
    await importWorkflow();
    expect(workflow.activeDoc()).toMatchObject({ name: 'Plan', dirty: true, workflowId: null });
    host.handle('read_workflow_file', '{"hello":"world"}');
    await importWorkflow();
    expect(workflow.documents()).toHaveLength(2);
    expect(toast.entries().map((t) => [t.summary, t.detail])).toEqual([
      ['Workflow imported', 'Plan'],
      ['Import failed', 'The file "/home/u/plan.zelkor.json" is not a Zelkor workflow: its version is null, not 1.'],
    ]);
  });

  it('export writes the active document and shows the path', async () => {
    host.handle('plugin:dialog|save', '/home/u/Untitled Workflow.zelkor.json').handle('write_workflow_file', null);
    await fileEntry('Export')();
    expect(TestBed.inject(ToastService).entries()[0]).toMatchObject({
      summary: 'Workflow exported',
      detail: '/home/u/Untitled Workflow.zelkor.json',
    });
    expect(JSON.parse(String(host.callsOf('write_workflow_file')[0]['content']))).toMatchObject({ version: 1, name: 'Untitled Workflow' });
  });
});

describe('toolbar update button', () => {
  const cases: {
    label: string;
    state: { available: string | null; downloading: boolean; progress: number; ready: boolean };
    text: string | null;
    tooltip?: string;
  }[] = [
    { label: 'no update', state: { available: null, downloading: false, progress: 0, ready: false }, text: null },
    {
      label: 'found',
      state: { available: '1.0.1', downloading: false, progress: 0, ready: false },
      text: 'Update',
      tooltip: 'Update to v1.0.1 and restart',
    },
    {
      label: 'downloading with a share',
      state: { available: '1.0.1', downloading: true, progress: 0.426, ready: false },
      text: 'Updating…',
      tooltip: 'Downloading update 43%…',
    },
    {
      label: 'downloading without a size',
      state: { available: '1.0.1', downloading: true, progress: 0, ready: false },
      text: 'Updating…',
      tooltip: 'Downloading update…',
    },
    {
      label: 'ready',
      state: { available: '1.0.1', downloading: false, progress: 1, ready: true },
      text: 'Update',
      tooltip: 'Restart to update to v1.0.1',
    },
  ];
  for (const c of cases) {
    it(`${c.label}: ${c.text ?? 'no button'}`, () => {
      const clicks: string[] = [];
      const updates: ToolbarUpdates = {
        badgeVisible: signal(c.state.available !== null || c.state.downloading || c.state.ready),
        readyToRestart: signal(c.state.ready),
        downloading: signal(c.state.downloading),
        progress: signal(c.state.progress),
        available: signal(c.state.available ? { version: c.state.available } : null),
        updateNow: async () => void clicks.push('update'),
      };
      TestBed.resetTestingModule();
      const desktop = new FakeHostBridge({ isDesktop: true }).handle('has_provider_key', false);
      TestBed.configureTestingModule({
        providers: [...pageProviders(desktop), workspace(), { provide: TOOLBAR_UPDATES, useValue: updates }],
      });
      const fixture = TestBed.createComponent(Toolbar);
      fixture.detectChanges();
      const button = (fixture.nativeElement as HTMLElement).querySelector<HTMLButtonElement>('.zelkor-toolbar__btn--label[title]');
      const update = button?.querySelector('.ti-arrow-big-up-lines') ? button : null;
      if (c.text === null) {
        expect(update).toBeNull();
        return;
      }
      expect(update!.textContent!.trim()).toBe(c.text);
      expect(update!.getAttribute('title')).toBe(c.tooltip);
      update!.click();
      expect(clicks).toEqual(['update']);
    });
  }
});

describe('toolbar cloud button and sign-in colours', () => {
  it.each([
    ['no provider chosen', null, '', false, 'settings'],
    ['Cloudflare without a worker URL', 'cloudflare', '', false, 'settings'],
    ['Cloudflare with a worker URL', 'cloudflare', 'https://w.example.workers.dev', false, 'cloud'],
    ['the managed cloud while signed out', 'zelkor', '', false, 'settings'],
    ['AWS', 'aws', '', false, 'cloud'],
  ] as const)('Open cloud with %s opens the %s window', (_label, provider, workerUrl, _signedIn, opens) => {
    TestBed.inject(PreferenceStore).save('cloudWorkerUrl', workerUrl);
    const toolbar = TestBed.createComponent(Toolbar).componentInstance;
    TestBed.inject(SettingsService).cloudProvider.set(provider);
    // The button is disabled while the cloud is a placeholder; its action still chooses the window.
    toolbar
      .endButtons()
      .flat()
      .find((b) => b.label === 'Cloud')!
      .run();
    const settings = TestBed.inject(SettingsDialogService);
    expect([settings.visible(), settings.activePageId(), TestBed.inject(CloudDialogService).visible()]).toEqual(
      opens === 'settings' ? [true, 'cloud', false] : [false, 'general', true],
    );
  });

  it('derives the sign-in widget colours from the mode swatch', () => {
    const dark = signInAppearance(true, { panel: '#3b4252', canvas: '#2e3440', text: '#d8dee9' });
    expect(dark.variables).toMatchObject({
      colorBackground: '#3b4252',
      colorInputBackground: '#2e3440',
      colorText: '#d8dee9',
      colorPrimary: '#878fa3',
    });
    expect(dark.elements?.socialButtons).toMatchObject({ background: '#2e3440', color: '#d8dee9' });
    const light = signInAppearance(false, { panel: '#ffffff', canvas: '#f2f3f5', text: '#1a1a1a' });
    expect(light.variables).toMatchObject({ colorBackground: '#ffffff', colorInputBackground: '#f7f8fa', colorPrimary: '#67708a' });
    expect(light.elements).toBeUndefined();
  });
});
