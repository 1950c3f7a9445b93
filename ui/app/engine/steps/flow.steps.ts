import type { WorkflowNode } from '../../workflow/logic';
import { isRunStopped, RunStoppedError } from '../run-gate';
import type { StepBody, WorkflowEngine } from '../run-engine';
import { extractArray, mergeJson } from '../templates';

export const MAX_LOOP_CONCURRENCY = 8;
export const MAX_BATCH_SIZE = 10_000;
/** Longest item text a "loop-iteration" event carries. */
export const LOOP_ITEM_PREVIEW_CHARS = 500;

function text(node: WorkflowNode, field: string): string {
  const raw = node.data?.[field];
  return typeof raw === 'string' ? raw : '';
}

function outPorts(node: WorkflowNode): string[] {
  return node.ports.filter((p) => p.role === 'message-out').map((p) => p.id);
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function throwIfStopped(engine: WorkflowEngine): void {
  if (engine.gate.stopped) throw new RunStoppedError();
}

function parsedOrText(value: string): unknown {
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}

/** Consecutive slices when the batch size is a usable integer; every item alone otherwise. */
export function loopBatches(items: readonly unknown[], batchSize: unknown): unknown[] {
  const size =
    typeof batchSize === 'number' && Number.isInteger(batchSize) && batchSize >= 2 && batchSize <= MAX_BATCH_SIZE ? batchSize : 1;
  if (size === 1) return [...items];
  const batches: unknown[] = [];
  for (let i = 0; i < items.length; i += size) batches.push(items.slice(i, i + size));
  return batches;
}

export function loopConcurrency(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : 1;
  return Math.min(MAX_LOOP_CONCURRENCY, Math.max(1, n));
}

function collected(outputs: readonly string[]): unknown {
  if (outputs.length === 0) return null;
  if (outputs.length === 1) return parsedOrText(outputs[0]);
  return outputs.map(parsedOrText);
}

/**
 * "for-each": one branch per item through the body port, at most `concurrency` at once. Results are kept by
 * index, so the output follows the item order whatever the completion order. When the loop fails, no new
 * iteration starts, and the failure is thrown only after the running ones settled, so their events come first.
 */
export const forEachStep: StepBody = async (engine, node, payload) => {
  const itemsPath = text(node, 'itemsPath').trim();
  const items = extractArray(payload, itemsPath);
  if (!items) {
    throw new Error(
      `ForEach "${node.name}" needs a JSON array to iterate${itemsPath ? ` (items path "${itemsPath}")` : ''}. The incoming payload does not contain one.`,
    );
  }
  const batches = loopBatches(items, node.data?.['batchSize']);
  const [bodyPort, donePort] = outPorts(node);
  const continueOnError = node.data?.['continueOnError'] !== false;
  const total = batches.length;
  engine.emit({ type: 'loop-started', nodeId: node.id, nodeName: node.name, total });
  const results: unknown[] = batches.map(() => null);
  const exceptions: { index: number; item: unknown; error: string }[] = [];
  let next = 0;
  let failure: { error: unknown } | undefined;

  const iterate = async (index: number): Promise<void> => {
    const item = batches[index];
    const itemText = typeof item === 'string' ? item : JSON.stringify(item);
    const preview = itemText.length > LOOP_ITEM_PREVIEW_CHARS ? `${itemText.slice(0, LOOP_ITEM_PREVIEW_CHARS)}…` : itemText;
    engine.emit({ type: 'loop-iteration', nodeId: node.id, nodeName: node.name, index, total, item: preview });
    const collector: string[] = [];
    try {
      if (bodyPort) await engine.followHandoffs(node, itemText, new Set([bodyPort]), collector);
      else collector.push(itemText);
      results[index] = collected(collector);
    } catch (error) {
      if (isRunStopped(error) || !continueOnError) {
        failure ??= { error };
        return;
      }
      exceptions.push({ index, item, error: errorMessage(error) });
    }
  };

  const worker = async (): Promise<void> => {
    while (!failure && next < total) await iterate(next++);
  };
  await Promise.all(Array.from({ length: Math.min(loopConcurrency(node.data?.['concurrency']), total) }, worker));
  if (failure) throw failure.error;

  engine.emit({
    type: 'loop-completed',
    nodeId: node.id,
    nodeName: node.name,
    total,
    succeeded: total - exceptions.length,
    failed: exceptions.length,
  });
  const output = JSON.stringify({ results, exceptions }, null, 2);
  return { output, viaPortIds: new Set(donePort ? [donePort] : []) };
};

/** The wait's time limit in ms, or undefined for none. */
export function waitTimeoutMs(hours: unknown): number | undefined {
  return typeof hours === 'number' && Number.isFinite(hours) && hours > 0 ? Math.round(hours * 3_600_000) : undefined;
}

/** "wait-event": pauses the branch until the host delivers the event of the correlation key. */
export const waitEventStep: StepBody = async (engine, node, payload) => {
  const template = text(node, 'correlationKey').trim() || node.id;
  const correlationKey = engine.render(template, payload);
  const timeoutMs = waitTimeoutMs(node.data?.['timeoutHours']);
  const message = text(node, 'message').trim() !== '' ? text(node, 'message') : `Waiting for external event "${correlationKey}".`;
  const waitForEvent = engine.options.waitForEvent;
  if (!waitForEvent) {
    throw new Error(
      `"${node.name}" waits for an external event, but this host cannot deliver events. Deploy the workflow to the cloud or run it from the studio.`,
    );
  }
  engine.emit({ type: 'wait-started', nodeId: node.id, nodeName: node.name, correlationKey, message, payload });
  const eventPayload = await waitForEvent(node.id, correlationKey, message, payload, timeoutMs);
  throwIfStopped(engine);
  engine.emit({ type: 'wait-resolved', nodeId: node.id, nodeName: node.name, correlationKey, eventPayload });
  return { output: mergeJson(payload, eventPayload) };
};

/** "ask-user": asks the question (or shows the payload) and merges the answer under the response key. */
export const askUserStep: StepBody = async (engine, node, payload, executionKey) => {
  const responseKey = text(node, 'responseKey').trim() || 'userResponse';
  const template = text(node, 'question').trim();
  const question = template === '' ? payload : engine.render(template, payload);
  const requestInput = engine.options.requestInput;
  if (!requestInput) throw engine.missingCapability(node, 'requestInput', 'ask the user a question');
  const requestId = `ask:${executionKey}`;
  engine.emit({ type: 'ask-required', requestId, nodeId: node.id, nodeName: node.name, question, payload });
  const response = await requestInput(node.id, question, payload, requestId);
  throwIfStopped(engine);
  engine.emit({ type: 'ask-resolved', requestId, nodeId: node.id, nodeName: node.name, response });
  return { output: mergeJson(payload, JSON.stringify({ [responseKey]: response })) };
};
