import { endpointIdOf, type NodePosition, type WorkflowNode } from '../../workflow/logic';

/** A suggested next step lands this far to the right of the node it follows, at the same height. */
export const NEXT_STEP_OFFSET_X = 300;

export function nextStepPosition(anchor: Pick<WorkflowNode, 'position'>): NodePosition {
  return { x: anchor.position.x + NEXT_STEP_OFFSET_X, y: anchor.position.y };
}

/** The anchor's first message output to the new node's first message input; null when either is missing. */
export function nextStepLink(
  anchor: Pick<WorkflowNode, 'category' | 'ports'>,
  added: Pick<WorkflowNode, 'category' | 'ports'>,
): { outputId: string; inputId: string } | null {
  const out = anchor.ports.find((p) => p.role === 'message-out');
  const into = added.ports.find((p) => p.role === 'message-in');
  return out && into ? { outputId: endpointIdOf(anchor, out), inputId: endpointIdOf(added, into) } : null;
}
