// Prints the run engine's overhead per iteration of a ForEach over 10,000 items whose body is empty, at
// concurrency 8: the loop's own bookkeeping, events and result collection.
import { startWorkflowRun } from '../ui/app/engine/run-engine';
import { GraphBuilder } from '../ui/app/engine/testing-graphs';

const ITEMS = 10_000;
const graph = new GraphBuilder()
  .node('t', 'manual-trigger')
  .node('loop', 'for-each', { outs: ['each', 'done'], data: { concurrency: 8 } })
  .wire('t', 'loop')
  .build();
const input = JSON.stringify(Array.from({ length: ITEMS }, (_, i) => ({ id: i, name: `item-${i}` })));

const times: number[] = [];
for (let round = 0; round < 15; round++) {
  let iterations = 0;
  const started = performance.now();
  const handle = startWorkflowRun({
    runId: 'bench',
    graph,
    input,
    maxExecutions: 100_000,
    emit: (event) => {
      if (event.type === 'loop-iteration') iterations++;
    },
  });
  await handle.done;
  if (iterations !== ITEMS) throw new Error(`The loop ran ${iterations} iterations instead of ${ITEMS}.`);
  times.push(((performance.now() - started) * 1000) / ITEMS);
}
times.sort((a, b) => a - b);
console.log(
  `ForEach over ${ITEMS} items, empty body, concurrency 8: median ${times[7]!.toFixed(1)} µs per iteration, best ${times[0]!.toFixed(1)} µs (target: under 50 µs)`,
);
