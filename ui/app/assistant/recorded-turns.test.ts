import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { graphOf, node, wire } from '../canvas/testing/fixtures';
import { BrowserModelStream, DesktopModelStream, ModelTransportService, PricingService, type ModelStream } from '../models';
import { FakeHostBridge } from '../shell/testing';
import type { WorkflowNode } from '../workflow';
import { AssistantService, type TurnRequest } from './assistant.service';
import { AssistantModelStandIn, answerFor, readAssistantRecording, relayedLines } from './testing/assistant-model-stand-in';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

// Recorded chat-completions answers of the local daemon, once relayed as the host's stream lines and once read
// by the page's own stream from a loopback server: the same turns must come out of both.

let standIn: AssistantModelStandIn;
beforeAll(async () => {
  standIn = new AssistantModelStandIn();
  await standIn.start();
});
afterAll(() => standIn.stop());
afterEach(() => teardownAssistantBed());

type Route = 'host lines' | 'loopback server';

/** A stream answering with the recordings in order, through the host's relay or straight from the stand-in. */
function streamFor(route: Route, files: string[]): ModelStream {
  if (route === 'loopback server') {
    standIn.play(files);
    const direct = new BrowserModelStream(() => null);
    return { stream: (request, signal) => direct.stream({ ...request, ollamaBaseUrl: standIn.origin }, signal) };
  }
  const host = new FakeHostBridge();
  const script = files.map((f) => readAssistantRecording(f));
  host.handle('llm_proxy_stream', async (args) => {
    const requestId = String(args['requestId']);
    const lines = relayedLines(answerFor(script.shift() ?? '', String(args['body'])));
    await Promise.resolve();
    for (const data of lines) host.emit('llm-stream-event', { requestId, kind: 'line', data });
    host.emit('llm-stream-event', { requestId, kind: 'done' });
    return null;
  });
  host.handle('cancel_llm_stream', null);
  return new DesktopModelStream(host);
}

async function bed(route: Route, files: string[], graph = graphOf([])): Promise<AssistantBed & { assistant: AssistantService }> {
  const stream = streamFor(route, files);
  const a = await setupAssistantBed({
    providers: [
      { provide: ModelTransportService, useValue: { create: () => stream } },
      { provide: PricingService, useValue: { estimator: () => () => null } },
    ],
  });
  a.load(graph);
  return { ...a, assistant: TestBed.inject(AssistantService) };
}

const turn = (request: string): TurnRequest => ({ request, history: [], model: { provider: 'ollama', model: 'qwen2.5:7b' } });
const names = (a: AssistantBed) => a.workflow.graph().nodes.map((n) => n.name);
const named = (entry: string, id: string, name: string): WorkflowNode => ({ ...node(entry), id, name });

const ROUTES: Route[] = ['host lines', 'loopback server'];

describe.each(ROUTES)('recorded turns through %s', (route) => {
  it('ask: reads the canvas, then answers', async () => {
    const researcher = named('agent-researcher', 'n-res', 'Researcher');
    const reviewer = named('agent-reviewer', 'n-rev', 'Reviewer');
    const a = await bed(
      route,
      ['ask-1-read-state.sse', 'ask-2-answer.sse'],
      graphOf([researcher, reviewer], [wire(researcher, 'Result', reviewer, 'Task')]),
    );
    const answer = await a.assistant.runAskTurn(turn('What does this workflow do?'));
    expect(answer).toBe(
      'The canvas has **Researcher** handing off to **Reviewer**. Nothing runs it yet: add a Manual Trigger before the Researcher.',
    );
    expect(a.registry.turnEffects().map((e) => e.actionId)).toEqual(['graph_read_state']);
  });

  it('agent: builds three nodes and two connections on an empty canvas', async () => {
    const a = await bed(route, ['agent-1-add-nodes.sse', 'agent-2-connect.sse', 'agent-3-summary.sse']);
    const summary = await a.assistant.runAgentTurn(turn('Build a research flow with a reviewer'));
    expect(summary).toBe('Built a research flow: Start hands off to the Researcher, whose findings the Reviewer checks.');
    expect(names(a)).toEqual(['Start', 'Researcher', 'Reviewer']);
    expect(a.workflow.graph().connections).toHaveLength(2);
    expect(a.session.pendingReview()?.ops).toHaveLength(6);
    expect(a.registry.turnFailures()).toEqual([]);
  });

  it('agent: a remove the user declines changes nothing and the model is told so', async () => {
    const a = await bed(route, ['agent-remove.sse', 'agent-remove-summary.sse'], graphOf([named('agent-reviewer', 'n-rev', 'Reviewer')]));
    a.bed.confirmAnswers.push(false);
    await a.assistant.runAgentTurn(turn('Remove the Reviewer'));
    expect(names(a)).toEqual(['Reviewer']);
    expect(a.bed.confirms).toEqual([{ title: 'Remove a node', message: 'Remove "Reviewer" and its connections from the canvas?' }]);
    expect(a.registry.turnFailures()).toEqual(['The user declined "Remove a node", so nothing changed.']);
    expect(a.session.pendingReview()).toBeNull();
  });

  it('plan: prose and a json fence give the plan, which applies after one confirmation', async () => {
    const researcher = named('agent-researcher', 'n-res', 'Researcher');
    const reviewer = named('agent-reviewer', 'n-rev', 'Reviewer');
    const a = await bed(route, ['plan.sse'], graphOf([researcher, reviewer], [wire(researcher, 'Result', reviewer, 'Task')]));
    const plan = await a.assistant.runPlanTurn(turn('Swap the reviewer for a writer'));
    expect(plan.summary).toBe('Replace the Reviewer with a Writer after the Researcher.');
    expect(plan.ops.map((op) => op.op)).toEqual(['add', 'connect', 'remove']);
    a.bed.confirmAnswers.push(true);
    await a.assistant.applyPlan(plan);
    expect(a.bed.confirms.map((c) => c.title)).toEqual(['Remove a node']);
    expect(names(a)).toEqual(['Researcher', 'Writer']);
    expect(a.workflow.graph().connections).toHaveLength(1);
  });
});

describe('the loopback stand-in', () => {
  it('sends the request ids back filled in and keeps each request', async () => {
    const a = await bed(
      'loopback server',
      ['agent-remove.sse', 'agent-remove-summary.sse'],
      graphOf([named('agent-reviewer', 'n-rev', 'Reviewer')]),
    );
    a.bed.confirmAnswers.push(true);
    await a.assistant.runAgentTurn(turn('Remove the Reviewer'));
    expect(names(a)).toEqual([]);
    const served = standIn.served.slice(-2);
    expect(served.map((s) => s.url)).toEqual(['/v1/chat/completions', '/v1/chat/completions']);
    expect(served[1]!.body).toContain('call_r1');
  });
});
