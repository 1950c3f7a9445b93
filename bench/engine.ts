// Prints the run engine's own overhead per step: a 1,000-step chain and fan-outs of 100, 2,000 and 10,000 joined branches.
import { startWorkflowRun } from '../ui/app/engine/run-engine';
import { GraphBuilder } from '../ui/app/engine/testing-graphs';

function chain(steps: number) {
  const builder = new GraphBuilder().node('t', 'manual-trigger');
  let previous = 't';
  for (let i = 1; i < steps; i++) {
    builder.node(`n${i}`, 'parallel').wire(previous, `n${i}`);
    previous = `n${i}`;
  }
  return builder.build();
}

function fanOut(branches: number) {
  const outs = Array.from({ length: branches }, (_, i) => `o${i}`);
  const builder = new GraphBuilder().node('t', 'manual-trigger', { outs }).node('join', 'aggregator', { ins: outs });
  for (let i = 0; i < branches; i++) builder.node(`b${i}`, 'parallel').wire(`t:o${i}`, `b${i}`).wire(`b${i}`, `join:o${i}`);
  return builder.build();
}

async function measure(label: string, graph: ReturnType<typeof chain>, steps: number): Promise<void> {
  const times: number[] = [];
  for (let round = 0; round < 30; round++) {
    let events = 0;
    const started = performance.now();
    const handle = startWorkflowRun({ runId: 'bench', graph, input: 'payload', maxExecutions: 100_000, emit: () => void events++ });
    await handle.done;
    times.push(((performance.now() - started) * 1000) / steps);
  }
  times.sort((a, b) => a - b);
  console.log(`${label}: median ${times[15]!.toFixed(1)} µs per step, best ${times[0]!.toFixed(1)} µs (target: under 50 µs)`);
}

await measure('1,000-step chain', chain(1000), 1000);
for (const branches of [100, 2_000, 10_000]) {
  await measure(`fan-out of ${branches.toLocaleString('en')} branches joined again`, fanOut(branches), branches + 2);
}
