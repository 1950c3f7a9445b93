/** The node form's sections, in the one order they are shown; each names the node kinds it applies to. */
import type { NodeKind } from '../workflow/logic';

export type PropertySectionId =
  | 'schedule'
  | 'webhook'
  | 'portal'
  | 'http-tool'
  | 'mcp-server'
  | 'approval-message'
  | 'decision'
  | 'for-each'
  | 'wait-event'
  | 'ask-user'
  | 'execute-workflow'
  | 'connection'
  | 'http-request'
  | 'sql-query'
  | 'transform'
  | 'aggregate'
  | 'assert'
  | 'state-read'
  | 'state-write'
  | 'notification'
  | 'delivery'
  | 'fixtures'
  | 'retry'
  | 'on-error'
  | 'port-list';

export interface PropertySection {
  readonly id: PropertySectionId;
  readonly title: string;
  readonly kinds: readonly NodeKind[];
}

export const PROPERTY_SECTIONS: readonly PropertySection[] = [
  { id: 'schedule', title: 'Schedule', kinds: ['schedule-trigger'] },
  { id: 'webhook', title: 'Invoke URL', kinds: ['webhook-trigger'] },
  { id: 'portal', title: 'Portal', kinds: ['portal-trigger'] },
  { id: 'http-tool', title: 'Request', kinds: ['http-tool'] },
  { id: 'mcp-server', title: 'MCP server', kinds: ['mcp-tool'] },
  { id: 'approval-message', title: 'Message to approver', kinds: ['approval-gate'] },
  { id: 'decision', title: 'Decisions', kinds: ['router', 'approval-gate', 'decide', 'portal-trigger'] },
  { id: 'for-each', title: 'Items', kinds: ['for-each'] },
  { id: 'wait-event', title: 'Waiting', kinds: ['wait-event'] },
  { id: 'ask-user', title: 'Question', kinds: ['ask-user'] },
  { id: 'execute-workflow', title: 'Workflow', kinds: ['execute-workflow'] },
  { id: 'connection', title: 'Connection', kinds: ['http-request', 'sql-query', 'notify', 'http-tool'] },
  { id: 'http-request', title: 'Request', kinds: ['http-request'] },
  { id: 'sql-query', title: 'Query', kinds: ['sql-query'] },
  { id: 'transform', title: 'Transform', kinds: ['transform'] },
  { id: 'aggregate', title: 'Aggregate', kinds: ['aggregate'] },
  { id: 'assert', title: 'Assertions', kinds: ['assert'] },
  { id: 'state-read', title: 'State read', kinds: ['state-get'] },
  { id: 'state-write', title: 'State write', kinds: ['state-set'] },
  { id: 'notification', title: 'Notification', kinds: ['notify'] },
  { id: 'delivery', title: 'Delivery', kinds: ['render-document', 'state-list', 'notify'] },
  { id: 'fixtures', title: 'Fixtures', kinds: ['http-request', 'sql-query', 'decide'] },
  { id: 'retry', title: 'Retry', kinds: ['http-request', 'sql-query', 'notify', 'decide'] },
  { id: 'on-error', title: 'On error', kinds: ['http-request', 'sql-query', 'notify', 'decide', 'render-document'] },
  { id: 'port-list', title: 'Ports', kinds: ['router', 'parallel', 'aggregator'] },
];

/** The sections a node kind shows, in table order. */
export function sectionsFor(kind: string): PropertySection[] {
  return PROPERTY_SECTIONS.filter((s) => (s.kinds as readonly string[]).includes(kind));
}
