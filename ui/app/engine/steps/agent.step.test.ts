import { afterEach, describe, expect, it, vi } from 'vitest';
import { ModelRequestError, type ModelMessage } from '../../models/logic';
import { startWorkflowRun } from '../run-engine';
import type { RunEvent } from '../run-events';
import { agentEvents, agentGraph, DEFAULT_MODEL, httpTool, link, node, outcome, runAgent, toolHost } from '../testing/agent-run';
import { ScriptedModelStream, say, think, toolCall, usage, type ModelScript } from '../testing/scripted-model';

describe('agent step', () => {
  it('streams one answer: "Begin." for an empty payload, the rendered prompt, tokens, reasoning and usage', async () => {
    const graph = agentGraph({ prompt: 'Answer {{input}} briefly.', maxTokens: 200 }, [], ['Writer']);
    const run = await runAgent(graph, [{ events: [think('hm'), say('Hel'), say('lo'), usage({ inputTokens: 12, outputTokens: 3 })] }], '', {
      ollamaBaseUrl: 'http://127.0.0.1:11434',
      bedrockRegion: 'eu-west-1',
    });
    expect(run.output).toBe('Hello');
    expect(run.model.requests).toEqual([
      {
        provider: 'ollama',
        model: 'llama3.2',
        system:
          'Answer (no input provided) briefly.\n\n# Hand-off\n\nYour result will be handed to: "Writer". Produce output that serves them.',
        messages: [{ role: 'user', content: 'Begin.' }],
        temperature: 0.5,
        maxTokens: 200,
        ollamaBaseUrl: 'http://127.0.0.1:11434',
        bedrockRegion: 'eu-west-1',
      },
    ]);
    expect(agentEvents(run.events, ['node-token', 'node-thinking', 'node-usage'])).toEqual([
      ['node-thinking', { token: 'hm' }],
      ['node-token', { token: 'Hel' }],
      ['node-token', { token: 'lo' }],
      ['node-usage', { provider: 'ollama', model: 'llama3.2', usage: { inputTokens: 12, outputTokens: 3 } }],
    ]);
    expect(run.events.find((e) => e.type === 'node-token')).not.toHaveProperty('at');
  });

  it('fails with the missing-model sentence before anything streams', async () => {
    const run = await runAgent(agentGraph({}), [], 'x', { defaultModel: undefined });
    expect(run.error).toBe(
      'Agent "A" has no model configured and no application default model is set. Pick a model on the node or set a default in Settings → Models.',
    );
    expect(run.model.requests).toEqual([]);
  });

  it('merges the answer under resultKey and leaves through every port but the error port', async () => {
    const graph = agentGraph({ resultKey: ' summary ', errorPortId: 'A.error' }, [], ['next']);
    graph.nodes.push(node('errs', 'parallel', [['in', 'message-in']]));
    graph.connections.push(link('ce', 'A.error', 'errs.in'));
    const run = await runAgent(graph, [{ events: [say('```json\n{"a":1}\n```')] }], '{"x":2}');
    expect(run.output).toBe('{"x":2,"summary":{"a":1}}');
    expect(run.events.filter((e) => e.type === 'node-started').map((e) => e.nodeId)).toEqual(['t', 'A', 'next']);
  });

  it('runs tool rounds: the second request carries the calls with their reasoning and the results', async () => {
    const host = toolHost({ lookup: '{"found":true}' });
    const replay = { format: 'anthropic' as const, blocks: [{ type: 'thinking', thinking: 't', signature: 'sig' }] };
    const run = await runAgent(
      agentGraph({}, [httpTool('lookup')]),
      [
        { events: [say('Checking.'), toolCall('c1', 'lookup', { input: 'q' }), { type: 'reasoning-replay', replay }] },
        { events: [say('Found it.')] },
      ],
      'find q',
      { tools: host },
    );
    expect(run.output).toBe('Checking.\nFound it.');
    expect(run.model.requests[0]!.tools?.map((t) => t.name)).toEqual(['lookup']);
    expect(run.model.requests[1]!.messages).toEqual([
      { role: 'user', content: 'find q' },
      {
        role: 'assistant-tool-calls',
        text: 'Checking.',
        calls: [{ id: 'c1', name: 'lookup', arguments: '{"input":"q"}' }],
        reasoning: replay,
      },
      { role: 'tool-results', results: [{ id: 'c1', name: 'lookup', content: '{"found":true}' }] },
    ]);
    expect(host.calls).toEqual([{ nodeId: 'lookup', nativeName: 'lookup', argumentsJson: '{"input":"q"}', hasAddSecrets: true }]);
    expect(agentEvents(run.events, ['tool-call', 'tool-result'])).toEqual([
      ['tool-call', { toolNodeId: 'lookup', name: 'lookup', arguments: '{"input":"q"}' }],
      ['tool-result', { toolNodeId: 'lookup', name: 'lookup', result: '{"found":true}', isError: false }],
    ]);
  });

  it("teaches the run's redactor every secret the tool host reports for a call", async () => {
    const learned: string[][] = [];
    const redact = Object.assign((text: string) => text, { addLiterals: (values: string[]) => void learned.push(values) });
    const host = toolHost({ lookup: 'ok' });
    host.callTool = async (_n, _name, _args, options) => {
      (options as { addSecrets(values: readonly string[]): void }).addSecrets(['tok-0123456789']);
      return 'ok';
    };
    await runAgent(agentGraph({}, [httpTool('lookup')]), [{ events: [toolCall('c', 'lookup')] }, { events: [say('done')] }], '', {
      tools: host,
      redact,
    });
    expect(learned).toEqual([['tok-0123456789']]);
  });

  it("stops at the round limit after running the last round's tools, with no extra model call", async () => {
    const host = toolHost({ lookup: 'ok' });
    const always: ModelScript = { events: [say('again'), toolCall('c', 'lookup')] };
    const run = await runAgent(agentGraph({ maxToolRounds: 1 }, [httpTool('lookup')]), [always, always], '', {
      tools: host,
      maxToolRounds: 5,
    });
    expect(run.model.requests).toHaveLength(1);
    expect(host.calls).toHaveLength(1);
    expect(run.output).toBe('again');
  });

  it.each([
    ['an unknown tool', 'nope', { toolNodeId: '', result: 'Unknown tool "nope".', isError: true }],
    ['a throwing tool', 'broken', { toolNodeId: 'broken', result: 'no answer for broken', isError: true }],
    ['a tool node gone from the graph', 'gone', { toolNodeId: 'gone', result: 'Tool node for "gone" no longer exists.', isError: false }],
  ])('%s gives the model a result and the agent goes on', async (_name, tool, fields) => {
    const graph = agentGraph({}, [httpTool('broken'), httpTool('gone')]);
    const host = toolHost({});
    const listTools = host.listTools;
    // The graph loses the node after the tools were listed.
    host.listTools = async (n) => {
      const listed = await listTools(n);
      if (n.id === 'gone') graph.nodes.splice(graph.nodes.indexOf(n), 1);
      return listed;
    };
    const run = await runAgent(graph, [{ events: [toolCall('c', tool)] }, { events: [say('done')] }], '', { tools: host });
    expect(run.output).toBe('done');
    expect(agentEvents(run.events, ['tool-result'])).toEqual([['tool-result', { name: tool, ...fields }]]);
    const results = run.model.requests[1]!.messages[2] as Extract<ModelMessage, { role: 'tool-results' }>;
    expect(results.results[0]!.content).toBe(fields.result);
  });

  it('without a tool host lists the attached tools as capabilities and answers a call as unknown', async () => {
    const run = await runAgent(agentGraph({ prompt: 'P' }, [httpTool('lookup', 'finds things')]), [
      { events: [toolCall('c', 'lookup')] },
      { events: [say('ok')] },
    ]);
    expect(run.model.requests[0]!.system).toBe(
      'P\n\n# Available capabilities\n\n- lookup — finds things\n\n(Tool invocation is unavailable in this run; factor these capabilities into your plan.)',
    );
    expect(run.model.requests[0]!.tools).toBeUndefined();
    expect(agentEvents(run.events, ['tool-result'])).toEqual([
      ['tool-result', { toolNodeId: '', name: 'lookup', result: 'Unknown tool "lookup".', isError: true }],
    ]);
  });

  it.each([
    [undefined, 8000],
    [500_000, 200_000],
    [100, 100],
  ])('cuts a 250000-character tool result with cap %s to %s characters', async (cap, kept) => {
    const host = toolHost({ lookup: 'y'.repeat(250_000) });
    const run = await runAgent(
      agentGraph({ toolResultCapChars: cap }, [httpTool('lookup')]),
      [{ events: [toolCall('c', 'lookup')] }, { events: [say('ok')] }],
      '',
      { tools: host },
    );
    const result = agentEvents(run.events, ['tool-result'])[0]![1] as { result: string };
    expect(result.result).toBe(`${'y'.repeat(kept)}\n…(truncated)`);
  });

  it('uses the preselected skills, else its own, in the system prompt', async () => {
    const run = await runAgent(agentGraph({ prompt: 'P', skills: [{ id: 's', name: 'Tone', content: 'Be kind.' }, 'junk'] }), [
      { events: [say('ok')] },
    ]);
    expect(run.model.requests[0]!.system).toBe('P\n\n# Skill: Tone\n\nBe kind.');
  });
});

describe('agent retries and fallback', () => {
  const overloaded = () => new ModelRequestError('Overloaded', 529);
  const fallback = { provider: 'anthropic', model: 'claude-x' };

  it('two retryable failures with a fallback: retry, switch, then two attempts on the fallback', async () => {
    const run = await runAgent(agentGraph({ fallback, retry: { backoffMs: 0 } }), [
      { fail: overloaded() },
      { fail: overloaded() },
      { fail: overloaded() },
      { events: [say('late')] },
    ]);
    expect(run.output).toBe('late');
    expect(run.model.requests.map((r) => `${r.provider}/${r.model}`)).toEqual([
      'ollama/llama3.2',
      'ollama/llama3.2',
      'anthropic/claude-x',
      'anthropic/claude-x',
    ]);
    // The temperature is the node's choice, kept across the switch.
    expect(run.model.requests[2]!.temperature).toBe(0.5);
    expect(agentEvents(run.events, ['node-retrying', 'node-fallback'])).toEqual([
      ['node-retrying', { attempt: 1, maxAttempts: 2, delayMs: 0, error: 'Overloaded' }],
      [
        'node-fallback',
        { fromProvider: 'ollama', fromModel: 'llama3.2', toProvider: 'anthropic', toModel: 'claude-x', error: 'Overloaded' },
      ],
      ['node-retrying', { attempt: 1, maxAttempts: 2, delayMs: 0, error: 'Overloaded' }],
    ]);
  });

  it.each([
    [
      'a non-retryable error is not retried, but the fallback is tried once',
      { fallback },
      [new ModelRequestError('Bad key', 401), new ModelRequestError('Bad key', 401)],
      2,
      'Bad key',
    ],
    ['retry disabled, no fallback', { retry: { disabled: true } }, [overloaded()], 1, 'Overloaded'],
    [
      'retryOn "all" retries a bad request',
      { retry: { retryOn: 'all', maxAttempts: 3, backoffMs: 0 } },
      [new ModelRequestError('Bad', 400), new ModelRequestError('Bad', 400), new ModelRequestError('Bad', 400)],
      3,
      'Bad',
    ],
  ])('%s', async (_name, data, failures, calls, error) => {
    const run = await runAgent(
      agentGraph(data),
      failures.map((fail) => ({ fail })),
    );
    expect(run.model.requests).toHaveLength(calls);
    expect(run.error).toBe(error);
  });

  afterEach(() => vi.useRealTimers());

  it('sleeps 1000 ms then 2000 ms between attempts, through the gate', async () => {
    vi.useFakeTimers();
    const model = new ScriptedModelStream([{ fail: overloaded() }, { fail: overloaded() }, { events: [say('ok')] }]);
    const events: RunEvent[] = [];
    const handle = startWorkflowRun({
      runId: 'r',
      graph: agentGraph({ retry: { maxAttempts: 3 } }),
      emit: (e) => events.push(e),
      model,
      defaultModel: DEFAULT_MODEL,
    });
    await vi.advanceTimersByTimeAsync(999);
    expect(model.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(model.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(model.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await handle.done;
    expect(outcome(events).output).toBe('ok');
    expect(agentEvents(events, ['node-retrying']).map(([, e]) => (e as { delayMs: number }).delayMs)).toEqual([1000, 2000]);
  });

  it('a silent stream fails at the deadline, aborting the stream, with no retry or fallback', async () => {
    vi.useFakeTimers();
    const model = new ScriptedModelStream([{ events: [say('part')], hang: true }]);
    const events: RunEvent[] = [];
    const handle = startWorkflowRun({
      runId: 'r',
      graph: agentGraph({ timeoutSec: 2, fallback }),
      emit: (e) => events.push(e),
      model,
      defaultModel: DEFAULT_MODEL,
    });
    await vi.advanceTimersByTimeAsync(1999);
    expect(events.some((e) => e.type === 'node-failed')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await handle.done;
    expect(outcome(events).error).toBe('"A" timed out after 2s.');
    expect(model.aborted).toEqual([true]);
    expect(agentEvents(events, ['node-retrying', 'node-fallback'])).toEqual([]);
  });

  it('a stop during a silent stream ends the run at once and aborts the stream', async () => {
    const model = new ScriptedModelStream([{ events: [say('part')], hang: true }]);
    const events: RunEvent[] = [];
    const handle = startWorkflowRun({ runId: 'r', graph: agentGraph({}), emit: (e) => events.push(e), model, defaultModel: DEFAULT_MODEL });
    await vi.waitFor(() => expect(events.some((e) => e.type === 'node-token')).toBe(true));
    handle.stop();
    await handle.done;
    expect(events.at(-1)!.type).toBe('run-stopped');
    expect(model.aborted).toEqual([true]);
  });
});

describe('agent context compression', () => {
  const host = () => toolHost({ lookup: 'r'.repeat(400) });
  const round = (n: number): ModelScript => ({
    events: [say(`step ${n}`), toolCall(`c${n}`, 'lookup', { input: `${n}` }), usage({ inputTokens: 10 })],
  });
  const SUMMARY_SYSTEM =
    'Summarize the following working transcript so an agent can continue the task. Preserve every fact, decision, tool result detail, id, and number that later steps might need. Be dense and factual. Output only the summary.';

  /** Three tool rounds, then a summary call before the fourth, in a 400-token window. */
  async function compressing(summary: ModelScript, data: Record<string, unknown> = {}) {
    return runAgent(
      agentGraph({ prompt: 'P', ...data }, [httpTool('lookup')]),
      [round(1), round(2), round(3), summary, { events: [say('end')] }],
      'task',
      {
        tools: host(),
        contextWindow: (provider, model) => (provider === 'ollama' && model === 'llama3.2' ? 400 : undefined),
      },
    );
  }

  it('summarises the middle with the same model and no tools, and carries on with the short history', async () => {
    const run = await compressing({ events: [think('x'), say(' The facts. ')] });
    expect(run.output).toBe('step 1\nstep 2\nstep 3\nend');
    const summaryRequest = run.model.requests[3]!;
    expect(summaryRequest).toMatchObject({ provider: 'ollama', model: 'llama3.2', system: SUMMARY_SYSTEM, maxTokens: 1024 });
    expect(summaryRequest.tools).toBeUndefined();
    expect(summaryRequest.messages).toEqual([
      { role: 'user', content: `Assistant:\nstep 1\ncalled tools: lookup({"input":"1"})\n\nTool lookup returned:\n${'r'.repeat(400)}` },
    ]);
    const next = run.model.requests[4]!.messages;
    expect(next.slice(0, 2)).toEqual([
      { role: 'user', content: 'task' },
      { role: 'user', content: '[Context compressed — summary of your earlier work]\n\nThe facts.' },
    ]);
    expect(next.slice(2).map((m) => m.role)).toEqual(['assistant-tool-calls', 'tool-results', 'assistant-tool-calls', 'tool-results']);
    const compressed = agentEvents(run.events, ['context-compressed']);
    expect(compressed).toHaveLength(1);
    const { beforeTokens, afterTokens } = compressed[0]![1] as { beforeTokens: number; afterTokens: number };
    expect(beforeTokens).toBe(Math.ceil((1 + 4 + 3 * (6 + 6 + 13 + 6 + 400)) / 4));
    expect(afterTokens).toBe(
      Math.ceil((1 + 4 + '[Context compressed — summary of your earlier work]\n\nThe facts.'.length + 2 * (6 + 6 + 13 + 6 + 400)) / 4),
    );
  });

  it.each([
    ['an empty summary', { events: [say('  ')] }],
    ['a failing summary', { fail: new ModelRequestError('Overloaded', 529) }],
  ])('%s keeps the history', async (_name, summary) => {
    const run = await compressing(summary);
    expect(run.output).toBe('step 1\nstep 2\nstep 3\nend');
    expect(run.model.requests[4]!.messages).toHaveLength(7);
    expect(agentEvents(run.events, ['context-compressed', 'node-retrying'])).toEqual([]);
  });

  it('never summarises with compression disabled', async () => {
    const run = await runAgent(
      agentGraph({ compressionDisabled: true }, [httpTool('lookup')]),
      [round(1), round(2), round(3), { events: [say('end')] }],
      'task',
      { tools: host(), contextWindow: () => 400 },
    );
    expect(run.model.requests.map((r) => r.system === SUMMARY_SYSTEM)).toEqual([false, false, false, false]);
  });
});
