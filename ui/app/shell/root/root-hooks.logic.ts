/** What the root joins at start-up: the proposal-outcome toasts and the notification deep link. */

export type ProposalOutcome =
  | { ok: true; proposal?: unknown }
  | { ok: false; kind: 'scope'; violations?: readonly string[] }
  | { ok: false; kind: string; error?: string };

export interface OutcomeToast {
  severity: 'success' | 'warning' | 'error';
  summary: string;
  detail: string;
  sent: boolean;
}

/** The toast for each outcome of sending a change for review, and whether it was sent. */
export function proposalOutcomeToast(result: ProposalOutcome): OutcomeToast {
  if (result.ok) {
    return {
      severity: 'success',
      summary: 'Sent for review',
      detail: 'A builder in your organisation can publish this change.',
      sent: true,
    };
  }
  switch (result.kind) {
    case 'scope': {
      const violations = 'violations' in result && Array.isArray(result.violations) ? result.violations : [];
      const base = 'Your account can change settings and prompts, not the shape of the workflow';
      return {
        severity: 'error',
        summary: 'A builder has to make this change',
        detail: violations.length ? `${base}: ${violations.join('; ')}.` : `${base}.`,
        sent: false,
      };
    }
    case 'stale':
      return {
        severity: 'warning',
        summary: 'The deployed workflow moved',
        detail: 'Somebody deployed a different version. Re-open it and make the change again.',
        sent: false,
      };
    case 'conflict':
      return {
        severity: 'warning',
        summary: 'Somebody else submitted first',
        detail: 'Re-open the workflow and submit your change again.',
        sent: false,
      };
    default:
      return {
        severity: 'error',
        summary: 'Could not send for review',
        detail: 'error' in result && typeof result.error === 'string' ? result.error : '',
        sent: false,
      };
  }
}

export interface DeepLinkTarget {
  workflowId?: string;
  runId?: string;
  deployed: boolean;
}

/** The calls a deep link makes, in order. */
export interface DeepLinkActions {
  openWorkflow(workflowId: string): void;
  runsSide(): 'left' | 'right';
  setActive(side: 'left' | 'right', tabId: string): void;
  /** A notification is mostly opened when the runs were out of sight, so their side is shown too. */
  expand(side: 'left' | 'right'): void;
  connect(workflowId: string): void;
  focusRun(runId: string): void;
}

export function followDeepLink(link: DeepLinkTarget, actions: DeepLinkActions): void {
  if (link.workflowId) actions.openWorkflow(link.workflowId);
  const side = actions.runsSide();
  actions.setActive(side, 'runs');
  actions.expand(side);
  if (link.deployed && link.workflowId) actions.connect(link.workflowId);
  if (link.runId) actions.focusRun(link.runId);
}
