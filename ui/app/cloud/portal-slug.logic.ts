/** Visitor portal addresses and answering nodes: the slug rules and which nodes can end a portal's run. */
import { portIdOf, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';

export const PORTAL_SLUG_MAX = 48;
/** Paths the worker serves itself, so no portal may take them. */
export const RESERVED_PORTAL_SLUGS: readonly string[] = [
  'api',
  'agents',
  'p',
  'releases',
  'update',
  'download',
  'health',
  'favicon.ico',
  'robots.txt',
];

const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{0,46}[a-z0-9]$/;

export function isValidPortalSlug(slug: string): boolean {
  return SLUG_PATTERN.test(slug) && !RESERVED_PORTAL_SLUGS.includes(slug);
}

/** A valid slug made from any text, or "" when none can be made. */
export function slugify(text: string): string {
  const dashed = text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  const cut = dashed.slice(0, PORTAL_SLUG_MAX).replace(/-+$/, '');
  return isValidPortalSlug(cut) ? cut : '';
}

/** The nodes that can give a portal's answer: no trigger, no tool, and no message port that hands off further. */
export function portalTerminalNodes(graph: WorkflowGraph): WorkflowNode[] {
  const handingOff = new Set(graph.connections.filter((c) => c.kind === 'handoff').map((c) => portIdOf(c.outputId)));
  return graph.nodes.filter(
    (node) =>
      node.kind !== 'portal-trigger' &&
      node.category !== 'tool' &&
      !node.ports.some((port) => port.role === 'message-out' && handingOff.has(port.id)),
  );
}

/**
 * A portal's visitor address: on its own domain when one is set off the managed cloud, else under the base URL.
 * An AWS deployment serves no visitor pages yet, so it has no address.
 */
export function portalAddress(slug: string, provider: string | null, portalDomain: string, base: string): string | null {
  if (!slug || provider === 'aws') return null;
  if (provider !== 'zelkor' && portalDomain) return `https://${portalDomain}/p/${slug}`;
  return base ? `${base.replace(/\/+$/, '')}/p/${slug}` : null;
}
