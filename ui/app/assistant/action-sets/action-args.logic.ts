/**
 * How the action sets read the model's arguments: a value counts as given only with its declared type, and an
 * empty text counts as missing. Names in labels and questions are quoted with plain double quotes.
 */
import type { ActionArgs } from '../studio-actions.logic';

export function givenText(args: ActionArgs, key: string): string | undefined {
  const v = args[key];
  return typeof v === 'string' && v !== '' ? v : undefined;
}

export function givenBoolean(args: ActionArgs, key: string): boolean | undefined {
  const v = args[key];
  return typeof v === 'boolean' ? v : undefined;
}

export function givenNumber(args: ActionArgs, key: string): number | undefined {
  const v = args[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

export function givenTexts(args: ActionArgs, key: string): string[] | undefined {
  const v = args[key];
  return Array.isArray(v) && v.every((s) => typeof s === 'string') ? v : undefined;
}

export const quoted = (text: string) => `"${text}"`;

/** A whole number clamped to lo..hi, or the fallback when none was given. */
export function clampCount(value: number | undefined, fallback: number, lo: number, hi: number): number {
  if (value === undefined) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(value)));
}

/** A text cut to `max` characters: the first max-3 and "...". */
export function cutText(text: string, max = 60): string {
  return text.length > max ? `${text.slice(0, max - 3)}...` : text;
}

/** "host/path" of an address for a step label; an address without scheme is read as https. */
export function shortAddress(url: string): string {
  let shown = url;
  try {
    const parsed = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(url) ? url : `https://${url}`);
    const host = parsed.host.replace(/^www\./, '');
    shown = parsed.pathname === '/' ? host : `${host}${parsed.pathname}`;
  } catch {
    // an unparsable text is shown as it stands
  }
  return cutText(shown);
}

/** Finding a node by id, or by a name unique on the canvas (ignoring case). */
export type NodeLookup<N> = { ok: true; node: N } | { ok: false; message: string };

export function findNodeByIdOrName<N extends { id: string; name: string }>(
  nodes: readonly N[],
  nodeId: string | undefined,
  nodeName: string | undefined,
): NodeLookup<N> {
  if (nodeId !== undefined) {
    const node = nodes.find((n) => n.id === nodeId);
    return node ? { ok: true, node } : { ok: false, message: `Node '${nodeId}' is not on the canvas.` };
  }
  if (nodeName === undefined) return { ok: false, message: 'Pass either a nodeId or a nodeName.' };
  const wanted = nodeName.toLowerCase();
  const matches = nodes.filter((n) => n.name.toLowerCase() === wanted);
  if (matches.length === 0) return { ok: false, message: `No node on the canvas is named ${quoted(nodeName)}.` };
  if (matches.length > 1) {
    return {
      ok: false,
      message: `${matches.length} nodes are named ${quoted(nodeName)} (${matches.map((n) => n.id).join(', ')}); ask the user which one and pass its nodeId.`,
    };
  }
  return { ok: true, node: matches[0]! };
}

/** A declared text parameter of an action. */
export const stringParam = (description: string, required = false) => ({
  type: 'string' as const,
  description,
  ...(required ? { required } : {}),
});
