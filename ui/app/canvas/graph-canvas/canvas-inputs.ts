/**
 * What the canvas reads of the run controller, the validation findings and the tool-server sign-in state.
 * Each part is looked up on the providing service and is empty until that service offers it, so the canvas
 * works in every build and shows run visuals as soon as a run controller provides them.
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
  /** Null while the run controller keeps no breakpoints. */
  toggleBreakpoint: ((nodeId: string) => void) | null;
  clearThinking(nodeId: string): void;
  setQuestionDraft(requestId: string, draft: string): void;
  resolveQuestion(requestId: string, answer: string): void;
}

const NO_MAP = signal<ReadonlyMap<string, never>>(new Map<string, never>()).asReadonly();
const NO_SET = signal<ReadonlySet<string>>(new Set()).asReadonly();
const NO_LIST = signal<readonly never[]>([]).asReadonly();

function member<T>(source: Record<string, unknown>, name: string, fallback: T): T {
  const v = source[name];
  return typeof v === 'function' ? (v as T) : fallback;
}

function method(source: Record<string, unknown>, name: string): ((...args: never[]) => unknown) | null {
  const v = source[name];
  return typeof v === 'function' ? (v as (...args: never[]) => unknown).bind(source) : null;
}

/** The canvas's view of a run controller object; missing members read as empty. */
export function canvasRunView(run: object): CanvasRunView {
  const r = run as Record<string, unknown>;
  const toggle = method(r, 'toggleBreakpoint') as ((id: string) => void) | null;
  const clear = method(r, 'clearThinking') as ((id: string) => void) | null;
  const draft = method(r, 'setQuestionDraft') as ((id: string, d: string) => void) | null;
  const resolve = method(r, 'resolveQuestion') as ((id: string, a: string) => void) | null;
  return {
    nodeStates: member(r, 'nodeStates', NO_MAP),
    activeEdges: member(r, 'activeEdges', NO_SET),
    edgeLabels: member(r, 'edgeLabels', NO_MAP),
    breakpoints: member(r, 'breakpoints', NO_SET),
    nodeThinking: member(r, 'nodeThinking', NO_MAP),
    pendingQuestions: member(r, 'pendingQuestions', NO_LIST),
    questionDrafts: member(r, 'questionDrafts', NO_MAP),
    toggleBreakpoint: toggle,
    clearThinking: (id) => clear?.(id),
    setQuestionDraft: (id, d) => draft?.(id, d),
    resolveQuestion: (id, a) => resolve?.(id, a),
  };
}

/** The run controller as one canvas reads it; the canvas provides it from the run service. */
export const CANVAS_RUN_VIEW = new InjectionToken<CanvasRunView>('CanvasRunView');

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
