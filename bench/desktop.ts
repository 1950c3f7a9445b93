// Prints host round-trip and start-up figures of the real app (run it through bench/run desktop).
import { statSync } from 'node:fs';
import { AppSession, appPath, newProfile } from '../e2e/desktop/harness';

const ROUND_TRIPS = 1000;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;
}

const startedAt = Date.now();
const app = await AppSession.start(newProfile());
try {
  const paint = await app.execute<number | null>(
    `const entry = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
        ?? performance.getEntriesByType('paint')[0];
     return entry ? performance.timeOrigin + entry.startTime : null;`,
  );
  const times = await app.executeAsync<number[]>(
    `const done = arguments[arguments.length - 1];
     const ipc = window.__ZELKOR_IPC__;
     // The page's clock is coarse, so calls are timed in batches of 10 and averaged within a batch.
     (async () => {
       const out = [];
       for (let batch = 0; batch < arguments[0] / 10; batch++) {
         const t = performance.now();
         for (let i = 0; i < 10; i++) await ipc.invoke('os_version');
         out.push((performance.now() - t) / 10);
       }
       done(out);
     })();`,
    ROUND_TRIPS,
  );
  times.sort((a, b) => a - b);
  console.log(`os_version round trip over ${ROUND_TRIPS} calls: median ${percentile(times, 50).toFixed(3)} ms, ` +
    `p99 (of 10-call batches) ${percentile(times, 99).toFixed(3)} ms (target: median under 1 ms)`);
  if (paint) console.log(`exec to first paint (through WebDriver start-up): ${(paint - startedAt).toFixed(0)} ms`);
  console.log(`executable size: ${(statSync(appPath()).size / 1024 / 1024).toFixed(1)} MiB (front end embedded)`);
} finally {
  await app.close();
}
