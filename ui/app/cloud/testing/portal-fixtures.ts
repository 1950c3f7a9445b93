import type { WorkflowGraph } from '../../workflow';

/** A published-portal workflow: a chat Portal trigger (token access, slug "help") handing off to an agent. */
export const PORTAL_GRAPH: WorkflowGraph = {
  nodes: [
    {
      id: 't',
      name: 'Portal',
      kind: 'portal-trigger',
      category: 'trigger',
      icon: '',
      position: { x: 0, y: 0 },
      ports: [{ id: 't-out', name: 'Message', role: 'message-out' }],
      data: { mode: 'chat', access: 'token', slug: 'help' },
    },
    {
      id: 'a',
      name: 'Agent',
      kind: 'agent',
      category: 'agent',
      icon: '',
      position: { x: 0, y: 0 },
      ports: [{ id: 'a-in', name: 'In', role: 'message-in' }],
      data: {},
    },
  ],
  connections: [{ id: 'c', outputId: 't-out-out', inputId: 'a-in-in', kind: 'handoff' }],
};
