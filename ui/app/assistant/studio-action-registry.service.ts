import { Injectable, InjectionToken, inject } from '@angular/core';
import { CapabilityService } from '../cloud';
import { ConfirmDialogService } from '../frame';
import type { ModelToolDefinition } from '../models';
import { HOST_BRIDGE } from '../shell';
import type { WorkflowGraph } from '../workflow';
import { GraphActionSet } from './graph-action-set';
import type { PromptCapabilities } from './prompts.logic';
import {
  declinedMessage,
  failureSentence,
  isDangerous,
  summarizeActions,
  toolDefinition,
  validateArgs,
  type ActionArgs,
  type ActionResult,
  type StudioAction,
} from './studio-actions.logic';

export type AccessClass = 'read' | 'write' | 'all';

/**
 * The action sets that follow the graph set, in registry order; the root provides them. Read when the
 * registry is first made, so nothing they need is created at start-up.
 */
export const STUDIO_ACTION_SETS = new InjectionToken<readonly StudioAction[]>('STUDIO_ACTION_SETS', {
  providedIn: 'root',
  factory: () => [],
});

/** A successful execution in this turn. */
export interface TurnEffect {
  actionId: string;
  label: string;
  surface: string;
  revertable: boolean;
}

export interface ExecuteOptions {
  readOnly?: boolean;
  confirmed?: boolean;
}

/**
 * Everything the assistant may do in the studio, as model-facing records: offered as tools, listed in the system
 * prompts, validated and run (asking first where an action needs it), with the turn's effects and failures kept
 * for the chat. It never throws: every problem comes back as {ok false, message}.
 */
@Injectable({ providedIn: 'root' })
export class StudioActionRegistry implements PromptCapabilities {
  private readonly graphSet = inject(GraphActionSet);
  private readonly capability = inject(CapabilityService);
  private readonly dialog = inject(ConfirmDialogService);
  private readonly bridge = inject(HOST_BRIDGE);
  private readonly records = new Map<string, StudioAction>();
  private effects: TurnEffect[] = [];
  private failures: string[] = [];

  constructor() {
    // Registry order: the graph set first; the other sets follow it.
    this.add(this.graphSet.actions());
    this.add(inject(STUDIO_ACTION_SETS));
  }

  /** Appends an action set in registry order; a later action with the same id replaces the earlier one. */
  add(actions: readonly StudioAction[]): void {
    for (const action of actions) this.records.set(action.id, action);
  }

  all(): StudioAction[] {
    return [...this.records.values()];
  }

  byId(id: string): StudioAction | undefined {
    return this.records.get(id);
  }

  /** The actions of that access class the user's level allows, in registry order. */
  available(access: AccessClass): StudioAction[] {
    return this.all().filter((a) => (access === 'all' || a.access === access) && this.capability.allows(a.minLevel));
  }

  /** Whether the action exists and the user's level allows it. */
  allows(id: string): boolean {
    const action = this.records.get(id);
    return !!action && this.capability.allows(action.minLevel);
  }

  availableIds(access: AccessClass): Set<string> {
    return new Set(this.available(access).map((a) => a.id));
  }

  toolDefinitions(access: AccessClass): ModelToolDefinition[] {
    return this.available(access).map(toolDefinition);
  }

  summarize(access: 'all' | 'read'): string {
    return this.summarizeActions(access);
  }

  summarizeActions(access: AccessClass): string {
    return summarizeActions(this.available(access));
  }

  /** The live step label of a call. */
  describe(id: string, args?: unknown): string {
    const action = this.records.get(id);
    if (!action) return `Unknown action '${id}'`;
    const checked = validateArgs(action, args);
    try {
      return action.activity?.(checked.ok ? checked.args : {}) || action.label;
    } catch {
      return action.label;
    }
  }

  beginTurn(graph: WorkflowGraph): void {
    this.graphSet.beginPlacement(graph);
    this.effects = [];
    this.failures = [];
  }

  async execute(id: string, args: unknown, options: ExecuteOptions = {}): Promise<ActionResult> {
    const action = this.records.get(id);
    if (!action) return this.refuse(`There is no studio action called '${id}'.`);
    if (options.readOnly && action.access !== 'read') {
      return this.refuse(`"${action.label}" changes the studio, which Ask mode cannot do. Switch to Plan or Agent mode.`);
    }
    if (!this.capability.allows(action.minLevel)) return this.refuse(`"${action.label}" is not available to this account.`);
    const checked = validateArgs(action, args);
    if (!checked.ok) return this.refuse(checked.message);
    if (action.requiresDesktop && !this.bridge.isDesktop) return this.refuse(`"${action.label}" needs the Zelkor desktop application.`);
    if (action.risk === 'confirm' && !options.confirmed && !(await this.ask(action, checked.args))) {
      return this.refuse(declinedMessage(action.label));
    }
    const label = this.describe(id, checked.args);
    let result: ActionResult;
    try {
      result = await action.run(checked.args);
    } catch (error) {
      result = { ok: false, message: failureSentence(error) };
    }
    const revertable = result.revertable ?? (action.graphEdit === true && result.ok);
    const settled: ActionResult = { ...result, revertable };
    if (settled.ok) this.effects.push({ actionId: id, label, surface: action.surface, revertable });
    else this.failures.push(`${label}: ${settled.message || 'it failed for an unknown reason.'}`);
    return settled;
  }

  /** The distinct confirm-risk actions among the calls, in first-appearance order. */
  pendingConfirmations(calls: readonly { id: string | null; args: ActionArgs }[]): StudioAction[] {
    const seen = new Map<string, StudioAction>();
    for (const call of calls) {
      const action = call.id === null ? undefined : this.records.get(call.id);
      if (action?.risk === 'confirm' && !seen.has(action.id)) seen.set(action.id, action);
    }
    return [...seen.values()];
  }

  turnEffects(): TurnEffect[] {
    return this.effects.map((e) => ({ ...e }));
  }

  turnFailures(): string[] {
    return [...this.failures];
  }

  turnTouchedGraph(): boolean {
    return this.effects.some((e) => e.revertable);
  }

  nonRevertableEffects(): string[] {
    const labels: string[] = [];
    for (const e of this.effects) {
      if (e.revertable || this.records.get(e.actionId)?.access === 'read' || labels.includes(e.label)) continue;
      labels.push(e.label);
    }
    return labels;
  }

  private refuse(message: string): ActionResult {
    this.failures.push(message);
    return { ok: false, message };
  }

  private async ask(action: StudioAction, args: ActionArgs): Promise<boolean> {
    let message = `The assistant wants to run "${action.label}". Continue?`;
    try {
      message = action.confirmSummary?.(args) || message;
    } catch {
      // a failing summary falls back to the generic question
    }
    try {
      return await this.dialog.confirm({
        title: action.label,
        message,
        confirmLabel: action.label,
        cancelLabel: 'Cancel',
        tone: isDangerous(action.id) ? 'danger' : 'default',
      });
    } catch {
      return false;
    }
  }
}
