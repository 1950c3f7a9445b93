/**
 * Which overlays float over the canvas and what they say: streamed reasoning under agents, set-up warnings on
 * tool-server nodes, capability findings, and questions a run asks. Screen placement from world boxes and the
 * viewport. No Angular, no DOM.
 */
import { findMcpPreset, type WorkflowNode } from '../../workflow/logic';
import type { Box, Viewport } from '../viewport';

/** Gap between a node's bottom edge and the overlay under it. */
export const OVERLAY_GAP = 6;
/** How much lower a question sits when the node also shows reasoning. */
export const QUESTION_BELOW_THINKING = 28;
export const QUESTION_MIN_WIDTH = 220;
/** Popovers open below their badge when the badge is nearer the window top than this. */
export const WARNING_POPOVER_FLIP = 180 + 12;
export const FINDINGS_POPOVER_FLIP = 200 + 12;

export interface ScreenRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function toScreen(view: Viewport, box: Box): ScreenRect {
  return { x: box.x * view.sc + view.ox, y: box.y * view.sc + view.oy, w: box.w * view.sc, h: box.h * view.sc };
}

export interface NodeThinking {
  text: string;
  streaming: boolean;
}

export interface ThinkingOverlayInput {
  nodeId: string;
  x: number;
  y: number;
  width: number;
  text: string;
  streaming: boolean;
}

export interface PendingQuestion {
  requestId: string;
  nodeId: string;
  nodeName: string;
  question: string;
}

export interface QuestionOverlayInput {
  requestId: string;
  nodeName: string;
  question: string;
  x: number;
  y: number;
  width: number;
  draft: string;
}

export interface McpWarningOverlayInput {
  nodeId: string;
  rect: ScreenRect;
  warning: string;
  presetId: string | null;
}

export interface NodeFinding {
  nodeId?: string;
  message: string;
  severity: 'error' | 'warning';
  /** Only keeps the node from being deployed to the cloud. */
  deployOnly?: boolean;
}

export interface FindingsOverlayInput {
  nodeId: string;
  rect: ScreenRect;
  findings: NodeFinding[];
}

type BoundsOf = (nodeId: string) => Box | null;

export function thinkingOverlays(thinking: ReadonlyMap<string, NodeThinking>, bounds: BoundsOf, view: Viewport): ThinkingOverlayInput[] {
  const out: ThinkingOverlayInput[] = [];
  for (const [nodeId, t] of thinking) {
    if (!t.text) continue;
    const box = bounds(nodeId);
    if (!box) continue;
    const r = toScreen(view, box);
    out.push({ nodeId, x: r.x, y: r.y + r.h + OVERLAY_GAP, width: r.w, text: t.text, streaming: t.streaming });
  }
  return out;
}

export function questionOverlays(
  questions: readonly PendingQuestion[],
  thinking: ReadonlyMap<string, NodeThinking>,
  drafts: ReadonlyMap<string, string>,
  bounds: BoundsOf,
  view: Viewport,
): QuestionOverlayInput[] {
  const out: QuestionOverlayInput[] = [];
  for (const q of questions) {
    const box = bounds(q.nodeId);
    if (!box) continue;
    const r = toScreen(view, box);
    const below = thinking.get(q.nodeId)?.text ? QUESTION_BELOW_THINKING : 0;
    out.push({
      requestId: q.requestId,
      nodeName: q.nodeName,
      question: q.question,
      x: r.x,
      y: r.y + r.h + OVERLAY_GAP + below,
      width: r.w,
      draft: drafts.get(q.requestId) ?? '',
    });
  }
  return out;
}

export interface McpWarningContext {
  /** Secret flags: node id + ":" + key for a node's own value, "preset:" + preset id + ":" + key for a default. */
  secretFlags: Readonly<Record<string, boolean>>;
  isOauthConnected: (nodeId: string) => boolean;
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The set-up warning of a tool-server node, or null when it is ready (or not a tool-server node). */
export function mcpWarningText(node: Pick<WorkflowNode, 'id' | 'name' | 'kind' | 'data'>, ctx: McpWarningContext): string | null {
  if (node.kind !== 'mcp-tool') return null;
  const data = node.data;
  const presetId = text(data['presetId']);
  const preset = presetId ? findMcpPreset(presetId) : undefined;
  const label = preset?.label ?? node.name;
  if (data['authMode'] === 'oauth') {
    return ctx.isOauthConnected(node.id) ? null : `"${label}" is not connected. Select the node and click Connect to authorize.`;
  }
  const envKeys = Array.isArray(data['envKeys']) ? data['envKeys'].filter((k): k is string => typeof k === 'string' && k !== '') : [];
  if (envKeys.length === 0) {
    const transport = data['transport'] === 'sse' ? 'sse' : 'stdio';
    if (transport === 'stdio' && !text(data['command'])) return `"${node.name}" has no command configured. Open Settings to set it up.`;
    if (transport === 'sse' && !text(data['url'])) return `"${node.name}" has no server URL configured. Open Settings to set it up.`;
    return null;
  }
  const missing = envKeys.filter(
    (key) => !ctx.secretFlags[`${node.id}:${key}`] && !(presetId && ctx.secretFlags[`preset:${presetId}:${key}`]),
  );
  if (missing.length === 0) return null;
  if (preset) {
    const labels = missing.map((key) => preset.envSchema.find((f) => f.name === key)?.label ?? key);
    return `"${label}" is missing credentials (${labels.join(', ')}). Set application defaults in Settings -> Integrations.`;
  }
  return `"${node.name}" is missing credentials. Configure them in Settings -> Integrations.`;
}

export function mcpWarningOverlays(
  nodes: readonly WorkflowNode[],
  ctx: McpWarningContext,
  bounds: BoundsOf,
  view: Viewport,
): McpWarningOverlayInput[] {
  const out: McpWarningOverlayInput[] = [];
  for (const node of nodes) {
    const warning = mcpWarningText(node, ctx);
    if (!warning) continue;
    const box = bounds(node.id);
    if (!box) continue;
    out.push({ nodeId: node.id, rect: toScreen(view, box), warning, presetId: text(node.data['presetId']) || null });
  }
  return out;
}

export function findingsOverlays(findings: readonly NodeFinding[], bounds: BoundsOf, view: Viewport): FindingsOverlayInput[] {
  const byNode = new Map<string, NodeFinding[]>();
  for (const f of findings) {
    if (!f.nodeId) continue;
    const list = byNode.get(f.nodeId);
    if (list) list.push(f);
    else byNode.set(f.nodeId, [f]);
  }
  const out: FindingsOverlayInput[] = [];
  for (const [nodeId, list] of byNode) {
    const box = bounds(nodeId);
    if (box) out.push({ nodeId, rect: toScreen(view, box), findings: list });
  }
  return out;
}

/** Node ids whose findings include an error (the engine outlines them). */
export function errorFindingNodes(findings: readonly NodeFinding[]): Set<string> {
  return new Set(findings.filter((f) => f.nodeId && f.severity === 'error').map((f) => f.nodeId!));
}

/** The findings badge's label and header. */
export function findingsLabel(findings: readonly NodeFinding[]): string {
  const n = findings.length;
  const s = n === 1 ? 'problem' : 'problems';
  if (findings.some((f) => f.severity === 'error')) return `${n} capability ${s} would prevent this node from running`;
  if (n > 0 && findings.every((f) => f.deployOnly)) return `${n} ${s} would prevent this node from being deployed to the cloud`;
  return `${n} capability ${s}`;
}

export const warningBadgeLabel = (warning: string): string => `${warning} - click for details`;

/** Whether a popover opens below its badge: when the badge is too near the window's top for it to fit above. */
export const popoverOpensBelow = (badgeTop: number, flip: number): boolean => badgeTop < flip;

/** Trimmed answer, or null when nothing can be sent. */
export function answerToSend(draft: string): string | null {
  const t = draft.trim();
  return t === '' ? null : t;
}

/** The question box is at least 220 wide. */
export const questionWidth = (nodeWidth: number): number => Math.max(nodeWidth, QUESTION_MIN_WIDTH);
