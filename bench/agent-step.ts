// Prints the agent step's and the engine's own cost per streamed token (100,000 text events replayed from memory,
// no network and no parsing) and the cost of one context-compression check on a 400-message history.
import type { ModelMessage, ModelStream, ModelStreamEvent } from '../ui/app/models/logic';
import { startWorkflowRun } from '../ui/app/engine/run-engine';
import { planCompression } from '../ui/app/engine/steps/agent.logic';
import { agentGraph } from '../ui/app/engine/testing/agent-run';

const TOKENS = 100_000;
const recorded: ModelStreamEvent[] = Array.from({ length: TOKENS }, (_, i) => ({ type: 'text', text: i % 7 === 0 ? ' word' : 'ab' }));
const model: ModelStream = {
  async *stream() {
    yield* recorded;
  },
};
const graph = agentGraph({ provider: 'ollama', model: 'bench' });

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const perToken: number[] = [];
for (let round = 0; round < 9; round++) {
  let tokens = 0;
  const started = performance.now();
  await startWorkflowRun({
    runId: 'bench',
    graph,
    model,
    emit: (event) => {
      if (event.type === 'node-token') tokens++;
    },
  }).done;
  if (tokens !== TOKENS) throw new Error(`The agent streamed ${tokens} tokens instead of ${TOKENS}.`);
  perToken.push(((performance.now() - started) * 1000) / TOKENS);
}

// 1 task, then 133 tool rounds of a call and its result, plus a closing answer: 400 messages.
const history: ModelMessage[] = [{ role: 'user', content: 'task '.repeat(200) }];
for (let i = 0; history.length < 399; i++) {
  history.push({ role: 'assistant-tool-calls', text: `step ${i}`, calls: [{ id: `c${i}`, name: 'lookup', arguments: `{"q":"${i}"}` }] });
  history.push({ role: 'tool-results', results: [{ id: `c${i}`, name: 'lookup', content: 'r'.repeat(900) }] });
}
history.push({ role: 'assistant', content: 'done' });
const CHECKS = 2_000;
const perCheck: number[] = [];
for (let round = 0; round < 9; round++) {
  let planned = 0;
  const started = performance.now();
  // Half of the checks find the history under the threshold, half plan a summary.
  for (let i = 0; i < CHECKS; i++) if (planCompression('system', history, undefined, i % 2 === 0 ? 10_000_000 : 1000)) planned++;
  if (planned !== CHECKS / 2) throw new Error(`Planned ${planned} summaries instead of ${CHECKS / 2}.`);
  perCheck.push((performance.now() - started) / CHECKS);
}

console.log(`Agent step, ${TOKENS} streamed text events: median ${median(perToken).toFixed(2)} µs per token (target: under 5 µs)`);
console.log(
  `Compression check on a ${history.length}-message history: median ${(median(perCheck) * 1000).toFixed(1)} µs per check (target: under 1 ms)`,
);
