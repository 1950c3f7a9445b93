import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CANVAS_DOCUMENT_STORE, ClipboardService, HistoryService } from '../canvas';
import { CapabilityService } from '../cloud';
import { LOCAL_STORAGE, PreferenceStore } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { WorkflowService } from '../workflow';
import { ConfirmDialogService } from './confirm/confirm-dialog.service';
import { DocumentTabs } from './document-tabs/document-tabs.component';
import { PANEL_ACCESS } from './panels/panel-access';
import { PanelLayoutService } from './panels/panel-layout.service';
import { clampPanelWidth } from './sidebar/sidebar.component';
import { ToastService } from './toast/toast.service';
import type { ToolbarMenuItem } from './toolbar/menu';
import { Toolbar, signInAppearance } from './toolbar/toolbar.component';
import { CloudDialogService, SettingsDialogService } from './dialogs/dialog-state.service';
import { SettingsService } from '../settings';

let host: FakeHostBridge;

/** The page around the frame: the host, empty local storage, and the root's bindings of the access level and the canvas's store. */
function pageProviders(bridge: FakeHostBridge) {
  return [
    provideFakeHostBridge(bridge),
    { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
    { provide: PANEL_ACCESS, useExisting: CapabilityService },
    { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
  ];
}

beforeEach(() => {
  host = new FakeHostBridge({ isDesktop: false });
  TestBed.configureTestingModule({ providers: pageProviders(host) });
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
    return { fixture, workflow: TestBed.inject(WorkflowService), dialog: TestBed.inject(ConfirmDialogService), tabs: fixture.componentInstance };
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
    const { workflow, tabs } = render();
    workflow.newWorkflow();
    const [background, active] = workflow.documents();
    tabs.onTabContextMenu(new MouseEvent('contextmenu'), active);
    expect(tabs.tabContextMenuItems()[0]).toMatchObject({ label: 'Always in assistant context', disabled: true });
    tabs.onTabContextMenu(new MouseEvent('contextmenu'), background);
    expect(tabs.tabContextMenuItems()[0]).toMatchObject({ label: 'Add to assistant context', icon: 'ti ti-eye' });
    const panels = TestBed.inject(PanelLayoutService);
    panels.collapseRight();
    tabs.toggleAssistantContext(background);
    expect([panels.activeRight(), panels.collapsedRight()]).toEqual(['assistant', false]);
    expect(tabs.inAssistantContext(background)).toBe(true);
  });
});

describe('toolbar', () => {
  function render() {
    const fixture = TestBed.createComponent(Toolbar);
    fixture.detectChanges();
    return { fixture, toolbar: fixture.componentInstance, panels: TestBed.inject(PanelLayoutService), workflow: TestBed.inject(WorkflowService) };
  }
  const menu = (toolbar: Toolbar, label: string) => toolbar.menuItems().find((m) => m.label === label)!.items!;
  const entry = (items: ToolbarMenuItem[], label: string) => items.find((i) => i.label === label)!;
  const key = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event;
  };

  it('has the six menus after the brand', () => {
    const { toolbar } = render();
    expect(toolbar.menuItems().map((m) => m.label ?? 'brand')).toEqual(['brand', 'File', 'Edit', 'Selection', 'Arrange', 'View', 'Window']);
  });

  it('disables the entries of a neighbour that is still a placeholder with "Not available yet"', () => {
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({
      providers: [
        ...pageProviders(host),
        { provide: HistoryService, useValue: { available: false, canUndo: () => false, canRedo: () => false, undo: vi.fn(), redo: vi.fn() } },
        { provide: ClipboardService, useValue: { available: false, hasContent: () => false, copy: vi.fn(), cut: vi.fn(), paste: vi.fn() } },
      ],
    });
    const { toolbar } = render();
    for (const label of ['Undo', 'Redo', 'Cut', 'Copy', 'Paste']) {
      expect(entry(menu(toolbar, 'Edit'), label), label).toMatchObject({ disabled: true, title: 'Not available yet' });
    }
    expect(entry(menu(toolbar, 'File'), 'New Workflow').disabled).toBeFalsy();
    expect(entry(menu(toolbar, 'Window'), 'Agents').title).toBeUndefined();
  });

  it('the Window menu lists allowed tabs by side with checks, and disables the only shown tab of a side', () => {
    const { toolbar, panels } = render();
    panels.hideTab('properties');
    const items = menu(toolbar, 'Window');
    expect(items.map((i) => (i.separator ? '—' : i.label))).toEqual([
      'Agents', 'Workflows', 'Runs', 'Skills', 'Connections', '—',
      'Prompt', 'Properties', 'Usage', 'Evals', 'Assistant', 'Portal', '—', 'Reset Panel Layout',
    ]);
    expect(entry(items, 'Prompt')).toMatchObject({ icon: 'ti ti-check text-green-500', disabled: true });
    expect(entry(items, 'Skills')).toMatchObject({ icon: 'ti ti-books', disabled: false });
    TestBed.inject(CapabilityService).setLevel('editor');
    expect(menu(toolbar, 'Window').map((i) => i.label)).not.toContain('Skills');
  });

  it('a closed tab entry shows it, activates it and expands its side', () => {
    const { toolbar, panels } = render();
    panels.collapseLeft();
    entry(menu(toolbar, 'Window'), 'Skills').command!();
    expect([panels.activeLeft(), panels.collapsedLeft()]).toEqual(['skills', false]);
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

  it('Ctrl+Shift+E expands the right side\'s active panel, then collapses it; a non-expandable tab does nothing', () => {
    const { toolbar, panels } = render();
    panels.setActive('right', 'properties');
    toolbar.perform('expandPanel');
    expect(toolbar['expand'].expanded()).toBe('properties');
    toolbar.perform('expandPanel');
    expect(toolbar['expand'].expanded()).toBeNull();
    panels.setActive('right', 'assistant');
    toolbar.perform('expandPanel');
    expect(toolbar['expand'].expanded()).toBeNull();
  });

  it('export in a plain browser shows "Export failed" with the desktop-only sentence; import likewise', async () => {
    const { toolbar } = render();
    const toast = TestBed.inject(ToastService);
    await toolbar.exportWorkflow();
    await toolbar.importWorkflow();
    expect(toast.entries().map((t) => [t.summary, t.detail])).toEqual([
      ['Export failed', 'Saving workflow files is only available in the desktop app.'],
      ['Import failed', 'Opening workflow files is only available in the desktop app.'],
    ]);
  });
});

describe('toolbar in the desktop host', () => {
  beforeEach(() => {
    TestBed.resetTestingModule();
    host = new FakeHostBridge({ isDesktop: true }).handle('has_provider_key', false);
    TestBed.configureTestingModule({ providers: pageProviders(host) });
  });

  it('import opens the file as a new unsaved document and says so; a bad file is refused', async () => {
    host
      .handle('plugin:dialog|open', '/home/u/plan.zelkor.json')
      .handle('read_workflow_file', JSON.stringify({ version: 1, id: 'wf-1', name: 'Plan', graph: { nodes: [], connections: [] }, savedAt: 'x' }));
    const toolbar = TestBed.createComponent(Toolbar).componentInstance;
    const workflow = TestBed.inject(WorkflowService);
    const toast = TestBed.inject(ToastService);
    await toolbar.importWorkflow();
    expect(workflow.activeDoc()).toMatchObject({ name: 'Plan', dirty: true, workflowId: null });
    host.handle('read_workflow_file', '{"hello":"world"}');
    await toolbar.importWorkflow();
    expect(workflow.documents()).toHaveLength(2);
    expect(toast.entries().map((t) => [t.summary, t.detail])).toEqual([
      ['Workflow imported', 'Plan'],
      ['Import failed', 'The file "/home/u/plan.zelkor.json" is not a Zelkor workflow: its version is null, not 1.'],
    ]);
  });

  it('export writes the active document and shows the path', async () => {
    host.handle('plugin:dialog|save', '/home/u/Untitled Workflow.zelkor.json').handle('write_workflow_file', null);
    const toolbar = TestBed.createComponent(Toolbar).componentInstance;
    await toolbar.exportWorkflow();
    expect(TestBed.inject(ToastService).entries()[0]).toMatchObject({ summary: 'Workflow exported', detail: '/home/u/Untitled Workflow.zelkor.json' });
    expect(JSON.parse(String(host.callsOf('write_workflow_file')[0]['content']))).toMatchObject({ version: 1, name: 'Untitled Workflow' });
  });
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
    toolbar.openCloud();
    const settings = TestBed.inject(SettingsDialogService);
    expect([settings.visible(), settings.activePageId(), TestBed.inject(CloudDialogService).visible()]).toEqual(
      opens === 'settings' ? [true, 'cloud', false] : [false, 'general', true],
    );
  });

  it('derives the sign-in widget colours from the mode swatch', () => {
    const dark = signInAppearance(true, { panel: '#3b4252', canvas: '#2e3440', text: '#d8dee9' });
    expect(dark.variables).toMatchObject({ colorBackground: '#3b4252', colorInputBackground: '#2e3440', colorText: '#d8dee9', colorPrimary: '#878fa3' });
    expect(dark.elements?.socialButtons).toMatchObject({ background: '#2e3440', color: '#d8dee9' });
    const light = signInAppearance(false, { panel: '#ffffff', canvas: '#f2f3f5', text: '#1a1a1a' });
    expect(light.variables).toMatchObject({ colorBackground: '#ffffff', colorInputBackground: '#f7f8fa', colorPrimary: '#67708a' });
    expect(light.elements).toBeUndefined();
  });
});
