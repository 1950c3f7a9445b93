/**
 * The inspector's pure rules: how the workflow time-out is stored, how deploy findings are derived from the
 * portability check of two targets, the one-at-a-time refresh of connection summaries and the delayed check
 * of expression fields.
 */
import type { CapabilityFinding, TargetProfile } from '../cloud/logic';
import { validateExpression } from '../engine/logic';
import { findMcpPreset, type WorkflowGraph } from '../workflow/logic';

/** The stored `timeoutMinutes` for a typed value: the nearest whole minute above 0, else none. */
export function timeoutMinutesFrom(value: unknown): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return undefined;
  const rounded = Math.round(value);
  return rounded > 0 ? rounded : undefined;
}

/** A finding the deploy target adds on top of the local ones. */
export interface DeployFinding extends CapabilityFinding {
  deployOnly: true;
}

export type AnyFinding = CapabilityFinding & { deployOnly?: boolean };

/**
 * The message of a deploy finding with the hint to swap a local tool server for its remote twin, when the
 * node's preset names one that signs in with a key (an OAuth twin needs a browser the cloud has not got).
 */
export function withRemedy(finding: CapabilityFinding, graph: WorkflowGraph): string {
  if (!finding.nodeId) return finding.message;
  const node = graph.nodes.find((n) => n.id === finding.nodeId);
  const presetId = node?.data?.['presetId'];
  if (typeof presetId !== 'string') return finding.message;
  const alternativeId = findMcpPreset(presetId)?.remoteAlternativeId;
  const alternative = alternativeId ? findMcpPreset(alternativeId) : undefined;
  if (!alternative || alternative.authMode === 'oauth') return finding.message;
  return `${finding.message} Swap it for the remote "${alternative.label}" server, listed under Remote MCP in the palette.`;
}

/**
 * What only the deploy target reports: nothing without a target or when it is the runtime itself; messages the
 * local check already gave are dropped (whatever the node), the rest become warnings marked deploy-only.
 */
export function deployFindingsOf(
  check: (profile: TargetProfile) => readonly CapabilityFinding[],
  host: TargetProfile,
  deploy: TargetProfile | null,
  local: readonly CapabilityFinding[],
  graph: WorkflowGraph,
): DeployFinding[] {
  if (!deploy || deploy.id === host.id) return [];
  const localMessages = new Set(local.map((f) => f.message));
  return check(deploy)
    .filter((f) => !localMessages.has(f.message))
    .map((f) => ({ ...f, severity: 'warning', deployOnly: true, message: withRemedy(f, graph) }));
}

/** One node's findings: its local ones, then its deploy ones. */
export function nodeFindingsOf(local: readonly AnyFinding[], deploy: readonly AnyFinding[], nodeId: string): AnyFinding[] {
  return [...local.filter((f) => f.nodeId === nodeId), ...deploy.filter((f) => f.nodeId === nodeId)];
}

/**
 * Keeps a list read from a slow source fresh without piling requests up: one request at a time; a change
 * while one runs asks once more after it; an answer is kept only when no newer change is waiting, so a slow
 * old answer never replaces a newer one. A failed request counts as an empty list.
 */
export class LatestListRefresh<T> {
  private running = false;
  private again = false;
  private generation = 0;

  constructor(
    private readonly read: () => Promise<readonly T[]>,
    private readonly keep: (list: readonly T[]) => void,
  ) {}

  /** True while a request is out. */
  get busy(): boolean {
    return this.running;
  }

  /** Something the list depends on changed. */
  request(): void {
    this.generation++;
    if (this.running) {
      this.again = true;
      return;
    }
    void this.run();
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      for (;;) {
        this.again = false;
        const asked = this.generation;
        let list: readonly T[];
        try {
          list = await this.read();
        } catch {
          list = [];
        }
        if (!this.again && asked === this.generation) this.keep(list);
        if (!this.again) return;
      }
    } finally {
      this.running = false;
    }
  }
}

/** An expression issue shown under a field. */
export interface ExpressionIssue {
  message: string;
  position?: number;
}

/** How long typing must pause before an expression is checked. */
export const EXPRESSION_CHECK_MS = 300;

/** The issue of one expression text; `mayBeEmpty` for fields where blank means "none". */
export function expressionIssue(text: string, mayBeEmpty = false): ExpressionIssue | null {
  if (mayBeEmpty && text.trim() === '') return null;
  try {
    const result = validateExpression(text);
    if (result.ok) return null;
    return result.position === undefined ? { message: result.error } : { message: result.error, position: result.position };
  } catch (error) {
    return { message: error instanceof Error ? error.message : String(error) };
  }
}

/** The line under a field. */
export function expressionIssueText(issue: ExpressionIssue): string {
  return issue.position === undefined ? issue.message : `${issue.message} (position ${issue.position})`;
}

type Timers = {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
};

const GLOBAL_TIMERS: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * The delayed check of expression fields, keyed by check key ("sql-param:0", "state-value", …): each input
 * restarts that key's timer, and when it fires the issue is stored or the key removed. `issues` is replaced
 * only when it changes.
 */
export class DelayedExpressionCheck {
  private readonly pending = new Map<string, unknown>();
  private current: Readonly<Record<string, ExpressionIssue>> = {};

  constructor(
    private readonly changed: (issues: Readonly<Record<string, ExpressionIssue>>) => void = () => undefined,
    private readonly timers: Timers = GLOBAL_TIMERS,
  ) {}

  get issues(): Readonly<Record<string, ExpressionIssue>> {
    return this.current;
  }

  /** The field's text changed (already stored): check it once typing pauses. */
  schedule(key: string, text: string, mayBeEmpty = false): void {
    this.cancel(key);
    this.pending.set(
      key,
      this.timers.set(() => {
        this.pending.delete(key);
        this.store(key, expressionIssue(text, mayBeEmpty));
      }, EXPRESSION_CHECK_MS),
    );
  }

  /** Another node, or a row removed or moved: nothing pending, nothing shown. */
  reset(): void {
    this.cancelAll();
    if (Object.keys(this.current).length > 0) this.replace({});
  }

  /** The form is going away: timers only. */
  cancelAll(): void {
    for (const handle of this.pending.values()) this.timers.clear(handle);
    this.pending.clear();
  }

  private cancel(key: string): void {
    const handle = this.pending.get(key);
    if (handle === undefined) return;
    this.timers.clear(handle);
    this.pending.delete(key);
  }

  private store(key: string, issue: ExpressionIssue | null): void {
    const before = this.current[key];
    if (issue === null) {
      if (before === undefined) return;
      const next = { ...this.current };
      delete next[key];
      this.replace(next);
      return;
    }
    if (before && before.message === issue.message && before.position === issue.position) return;
    this.replace({ ...this.current, [key]: issue });
  }

  private replace(next: Readonly<Record<string, ExpressionIssue>>): void {
    this.current = next;
    this.changed(next);
  }
}
