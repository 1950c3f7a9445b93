/**
 * What the canvas reads of the run controller, the validation findings and the tool-server sign-in state:
 * typed tokens the root binds to the services above the canvas, each empty until bound.
 */
import { InjectionToken, signal, type Signal } from '@angular/core';
import type { EdgeLabel } from '../renderer';
import type { NodeFinding, NodeThinking, PendingQuestion } from '../overlays/overlays.logic';

export interface CanvasRunView {
  nodeStates: Signal<ReadonlyMap<string, string>>;
  activeEdges: Signal<ReadonlySet<string>>;
  edgeLabels: Signal<ReadonlyMap<string, EdgeLabel>>;
  breakpoints: Signal<ReadonlySet<string>>;
  nodeThinking: Signal<ReadonlyMap<string, NodeThinking>>;
  pendingQuestions: Signal<readonly PendingQuestion[]>;
  questionDrafts: Signal<ReadonlyMap<string, string>>;
  /** Null while no run controller keeps breakpoints. */
  toggleBreakpoint: ((nodeId: string) => void) | null;
  clearThinking(nodeId: string): void;
  setQuestionDraft(requestId: string, draft: string): void;
  resolveQuestion(requestId: string, answer: string): void;
}

const NO_MAP = signal<ReadonlyMap<string, never>>(new Map<string, never>()).asReadonly();
const NO_SET = signal<ReadonlySet<string>>(new Set()).asReadonly();
const NO_LIST = signal<readonly never[]>([]).asReadonly();

/** A run view with no run: what the canvas shows until the root binds the run controller. */
export function idleRunView(overrides: Partial<CanvasRunView> = {}): CanvasRunView {
  return {
    nodeStates: NO_MAP,
    activeEdges: NO_SET,
    edgeLabels: NO_MAP,
    breakpoints: NO_SET,
    nodeThinking: NO_MAP,
    pendingQuestions: NO_LIST,
    questionDrafts: NO_MAP,
    toggleBreakpoint: null,
    clearThinking: () => undefined,
    setQuestionDraft: () => undefined,
    resolveQuestion: () => undefined,
    ...overrides,
  };
}

/** The docked console's size, which the canvas's floating parts keep clear of. */
export interface CanvasConsoleDock {
  readonly height: Signal<number>;
  readonly collapsed: Signal<boolean>;
}

/** Bound by the root to the console; unbound, no console takes room. */
export const CANVAS_CONSOLE_DOCK = new InjectionToken<CanvasConsoleDock>('CanvasConsoleDock', {
  providedIn: 'root',
  factory: () => ({ height: signal(0), collapsed: signal(true) }),
});

/** The run controller as the canvas reads it; the root binds the run service, idle until then. */
export const CANVAS_RUN_VIEW = new InjectionToken<CanvasRunView>('CanvasRunView', {
  providedIn: 'root',
  factory: () => idleRunView(),
});

/** The validation service's findings; provided by it, empty until then. */
export const CANVAS_NODE_FINDINGS = new InjectionToken<Signal<readonly NodeFinding[]>>('CanvasNodeFindings', {
  providedIn: 'root',
  factory: () => NO_LIST,
});

/** Sign-in state of OAuth tool-server nodes; provided by the OAuth client, "not connected" until then. */
export interface McpOauthState {
  /** Grows on every connection change. */
  readonly connectionChangeTick: Signal<number>;
  isConnected(nodeId: string): boolean;
  refresh(nodeId: string): void;
}

export const CANVAS_MCP_OAUTH = new InjectionToken<McpOauthState>('CanvasMcpOauth', {
  providedIn: 'root',
  factory: () => ({ connectionChangeTick: signal(0).asReadonly(), isConnected: () => false, refresh: () => undefined }),
});
