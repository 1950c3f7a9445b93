import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConnectionStore } from '../../connections';
import { CloudDialogService } from '../../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { WorkflowService, type WorkflowSpec } from '../../workflow';
import { CloudDeployService } from '../cloud-deploy.service';
import { cycleFocusIndex } from '../deploy.logic';
import { FakeSignInClient } from '../testing';
import { CloudDialog } from './cloud-dialog.component';

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

type Json = Record<string, unknown>;
const node = (id: string, kind: string, data: Json = {}): Json => ({
  id,
  name: id,
  kind,
  category: 'agent',
  icon: '',
  position: { x: 0, y: 0 },
  ports: [],
  data,
});
const graph = (nodes: Json[]) => ({ nodes, connections: [] });
const SPEC = {
  version: 1,
  id: 'wf-orders',
  name: 'Orders',
  savedAt: '2026-01-01T00:00:00.000Z',
  graph: graph([node('a1', 'agent'), node('p', 'portal-trigger'), node('w', 'webhook-trigger'), node('w2', 'webhook-trigger')]),
  subWorkflows: {
    s1: { id: 's1', name: 's1', graph: graph([node('a2', 'agent')]) },
    s2: { id: 's2', name: 's2', graph: graph([node('a3', 'agent')]) },
  },
} as unknown as WorkflowSpec;

function setUp() {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify('cloudflare'));
  storage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify('http://127.0.0.1:9'));
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: new FakeSignInClient() },
    ],
  });
  const workflow = TestBed.inject(WorkflowService);
  vi.spyOn(workflow, 'exportActiveSpec').mockReturnValue(SPEC);
  let release: (list: never[]) => void = () => undefined;
  vi.spyOn(TestBed.inject(ConnectionStore), 'list').mockImplementation(() => new Promise((done) => (release = done)));
  const dialogState = TestBed.inject(CloudDialogService);
  dialogState.open();
  const fixture = TestBed.createComponent(CloudDialog);
  fixture.detectChanges();
  return {
    fixture,
    dialog: fixture.componentInstance,
    dialogState,
    cloud: TestBed.inject(CloudDeployService),
    release: (list: never[]) => release(list),
  };
}

describe('the cloud dialog', () => {
  it('says what goes live, counted over the embedded workflows', () => {
    const { dialog, fixture } = setUp();
    expect(dialog.agentsLine()).toBe('3 agents including 2 embedded workflows');
    const text = (fixture.nativeElement as HTMLElement).textContent ?? '';
    expect(text).toContain('Public portal address assigned on publish');
    expect(text).toContain('2 callable HTTP endpoints');
    expect(text).toContain('This workflow has not been deployed before.');
    expect(text).not.toContain('Redeploy previous');
  });

  it('Escape and the backdrop leave it open while a push runs, and close it afterwards', async () => {
    const { dialog, dialogState, cloud, release } = setUp();
    const pushing = cloud.pushWorkflow(SPEC);
    expect(cloud.pushing()).toBe(true);
    dialog.onEscape();
    dialog.onBackdropClick();
    expect(dialogState.visible()).toBe(true);
    release([]);
    await pushing;
    dialog.onEscape();
    expect(dialogState.visible()).toBe(false);
  });

  it.each([
    [3, 0, false, 1],
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, -1, false, 0],
    [3, -1, true, 2],
    [0, -1, false, -1],
  ])('Tab in %i elements from %i (back: %s) goes to %i', (count, current, back, next) => {
    expect(cycleFocusIndex(count, current, back)).toBe(next);
  });
});
