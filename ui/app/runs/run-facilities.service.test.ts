import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BROWSER_PROFILE } from '../cloud/logic';
import { HOST_PROFILE, WEB_FETCH_CLOUD } from '../connections';
import { DecisionStandIn, yesNoAnswerBody } from '../decisions/testing';
import { startWorkflowRun, type RunEvent } from '../engine';
import { GraphBuilder } from '../engine/testing/graphs';
import { SettingsService } from '../settings';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { RunFacilities } from './run-facilities.service';
import { storageProviders } from './testing/storage-providers';

const standIn = new DecisionStandIn();

/** A run's facilities in a browser page, signed in to the cloud when `signedIn`. */
function setup(signedIn: boolean) {
  TestBed.configureTestingModule({
    providers: [
      ...storageProviders(),
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      {
        provide: WEB_FETCH_CLOUD,
        useValue: {
          signedIn: () => signedIn,
          token: async () => 'zlk_tok_abcdefgh',
          ownerHeader: () => ({}),
          baseUrl: () => standIn.base,
        },
      },
    ],
  });
  TestBed.inject(SettingsService).decisionSource.set('zelkor-cloud');
  return TestBed.inject(RunFacilities);
}

async function run(facilities: RunFacilities, kind: string, data: Record<string, unknown>, input: string) {
  const graph = new GraphBuilder()
    .node('t', 'manual-trigger')
    .node('s', kind, { outs: ['a', 'b'], data })
    .node('after-a', 'parallel')
    .node('after-b', 'parallel')
    .wire('t', 's')
    .wire('s:a', 'after-a')
    .wire('s:b', 'after-b')
    .build();
  const events: RunEvent[] = [];
  await startWorkflowRun({ ...facilities.for('wf-1'), runId: 'r', graph, input, emit: (e) => events.push(e) }).done;
  return events;
}

beforeAll(() => standIn.start());
afterAll(() => standIn.stop());
afterEach(() => {
  TestBed.resetTestingModule();
  standIn.reset();
});

describe('the run facilities and the decision steps', () => {
  it('an approval gate of a run decides alone through the resolved decision backend', async () => {
    standIn.replies.push({ status: 200, body: yesNoAnswerBody({ approve: 0.97 }) });
    const events = await run(setup(true), 'approval-gate', { autoResolve: { enabled: true } }, '{"order":1}');
    expect(standIn.requests).toHaveLength(1);
    expect(events.find((e) => e.type === 'approval-resolved')).toMatchObject({ approved: true, actor: 'orvalis' });
    expect(events.filter((e) => e.type === 'handoff').map((e) => e['toNodeId'])).toEqual(['s', 'after-a']);
  });

  it('without a backend a decide-mode router of a run routes by keyword', async () => {
    const events = await run(setup(false), 'router', { mode: 'decide' }, 'send to b');
    expect(standIn.requests).toEqual([]);
    expect(events.find((e) => e.type === 'decision')).toMatchObject({ fallback: 'no-transport', selectedPortId: 's.b' });
  });
});
