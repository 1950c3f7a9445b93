import { ErrorHandler } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TelemetryService } from '../../settings/telemetry';
import { followDeepLink, proposalOutcomeToast, type DeepLinkTarget } from './root-hooks.logic';
import { TelemetryErrorHandler } from './telemetry-error-handler';

describe('proposal outcome toasts', () => {
  it.each([
    [{ ok: true, proposal: {} }, 'success', 'Sent for review', 'A builder in your organisation can publish this change.', true],
    [
      { ok: false, kind: 'scope', violations: ['added node "Fetch"', 'removed a connection'] },
      'error',
      'A builder has to make this change',
      'Your account can change settings and prompts, not the shape of the workflow: added node "Fetch"; removed a connection.',
      false,
    ],
    [
      { ok: false, kind: 'scope', violations: [] },
      'error',
      'A builder has to make this change',
      'Your account can change settings and prompts, not the shape of the workflow.',
      false,
    ],
    [
      { ok: false, kind: 'stale', liveSpecHash: 'x' },
      'warning',
      'The deployed workflow moved',
      'Somebody deployed a different version. Re-open it and make the change again.',
      false,
    ],
    [
      { ok: false, kind: 'conflict', revision: 3 },
      'warning',
      'Somebody else submitted first',
      'Re-open the workflow and submit your change again.',
      false,
    ],
    [
      { ok: false, kind: 'failed', error: 'A proposal is already being submitted.' },
      'error',
      'Could not send for review',
      'A proposal is already being submitted.',
      false,
    ],
  ] as const)('%j gives a %s toast', (result, severity, summary, detail, sent) => {
    expect(proposalOutcomeToast(result)).toEqual({ severity, summary, detail, sent });
  });
});

describe('notification deep links', () => {
  const run = (link: DeepLinkTarget, runsSide: 'left' | 'right' = 'left') => {
    const calls: string[] = [];
    followDeepLink(link, {
      openWorkflow: (id) => calls.push(`open ${id}`),
      runsSide: () => runsSide,
      setActive: (side, tab) => calls.push(`activate ${side} ${tab}`),
      expand: (side) => calls.push(`expand ${side}`),
      connect: (id) => calls.push(`connect ${id}`),
      focusRun: (id) => calls.push(`focus ${id}`),
    });
    return calls;
  };

  it.each([
    ['no workflow, no run', { deployed: false }, 'left', ['activate left runs', 'expand left']],
    ['a run only', { runId: 'run-1', deployed: true }, 'left', ['activate left runs', 'expand left', 'focus run-1']],
    [
      'a local workflow run',
      { workflowId: 'wf-1', runId: 'run-1', deployed: false },
      'left',
      ['open wf-1', 'activate left runs', 'expand left', 'focus run-1'],
    ],
    [
      'a deployed workflow, runs moved right',
      { workflowId: 'wf-1', deployed: true },
      'right',
      ['open wf-1', 'activate right runs', 'expand right', 'connect wf-1'],
    ],
  ] as const)('%s', (_label, link, side, calls) => {
    expect(run(link, side)).toEqual(calls);
  });
});

describe('TelemetryErrorHandler', () => {
  afterEach(() => {
    TestBed.resetTestingModule();
    vi.restoreAllMocks();
  });

  function setup(recordError: () => void) {
    TestBed.configureTestingModule({
      providers: [
        { provide: ErrorHandler, useClass: TelemetryErrorHandler },
        { provide: TelemetryService, useValue: { recordError } },
      ],
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    return { handler: TestBed.inject(ErrorHandler), log };
  }

  it('counts the error as "unknown" and logs it', () => {
    const recordError = vi.fn();
    const { handler, log } = setup(recordError);
    handler.handleError(new Error('boom'));
    expect(recordError).toHaveBeenCalledWith('unknown');
    expect(log).toHaveBeenCalled();
  });

  it('still logs when the counter throws', () => {
    const { handler, log } = setup(() => {
      throw new Error('counter broken');
    });
    expect(() => handler.handleError(new Error('boom'))).not.toThrow();
    expect(log.mock.calls.flat().some((arg) => arg instanceof Error && arg.message === 'boom')).toBe(true);
  });
});
