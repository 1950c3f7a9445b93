// Prints host round-trip and start-up figures of the real app (run it through bench/run desktop): the time from exec
// to the UI on screen as the X server shows it and the memory the app holds idle with a workflow open, on a new
// profile and on a second start, with GL compositing as the app chooses and forced on.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { AppSession, appPath, newProfile } from '../e2e/desktop/harness';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const STARTS = 3;
const SETTLE_MS = 7000;
// Start-up and idle memory are taken of the release build when there is one (what users run; the test build adds
// its test entry and hooks), else of the test build; the figures in the app need the test build's entry.
const RELEASE_APP = resolve(ROOT, 'build/release/src/main/zelkor-agent-studio');
const START_APP = existsSync(RELEASE_APP) && !process.env['ZELKOR_APP'] ? RELEASE_APP : appPath();
const START_BUILD = START_APP === RELEASE_APP ? 'release build' : 'test build';

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** Exec to the UI on screen and the idle memory, for STARTS new profiles, each started twice. */
function startUp(compositing: 'auto' | 'on'): void {
  const helper = resolve(ROOT, 'build/bench/first_screen');
  execFileSync('g++', ['-std=c++23', '-O2', resolve(ROOT, 'bench/first_screen.cpp'), '-lX11', '-o', helper]);
  const figures: Record<'new' | 'second', { ms: number[]; host: number[]; web: number[] }> = {
    new: { ms: [], host: [], web: [] },
    second: { ms: [], host: [], web: [] },
  };
  for (let round = 0; round < STARTS; round++) {
    const home = mkdtempSync(join(tmpdir(), 'zelkor-bench-'));
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      ZELKOR_GL_COMPOSITING: compositing,
    };
    for (const dir of ['data', 'config', 'cache']) mkdirSync(join(home, dir), { recursive: true });
    try {
      for (const start of ['new', 'second'] as const) {
        let out = '';
        try {
          out = execFileSync(helper, [String(SETTLE_MS), START_APP], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
        } catch (error) {
          out = String((error as { stdout?: string }).stdout ?? '');
        }
        const [ms, host, web] = out.trim().split(/\s+/).map(Number);
        if (ms !== undefined && ms >= 0) figures[start].ms.push(ms);
        figures[start].host.push(host ?? 0);
        figures[start].web.push(web ?? 0);
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  }
  const label = `${START_BUILD}, ${compositing === 'auto' ? 'GL compositing as the app chose' : 'GL compositing forced on'}`;
  for (const start of ['new', 'second'] as const) {
    const f = figures[start];
    const mib = (kib: number) => (kib / 1024).toFixed(0);
    const screen = f.ms.length > 0 ? `${median(f.ms).toFixed(0)} ms` : 'not seen';
    console.log(
      `exec to the UI on screen (${label}, ${start === 'new' ? 'new profile' : 'second start'}): ${screen} (target: under 1 s); ` +
        `idle with a workflow open: host ${mib(median(f.host))} MiB + web process ${mib(median(f.web))} MiB = ` +
        `${mib(median(f.host) + median(f.web))} MiB RSS (target: at most 450 MiB)`,
    );
  }
}

const ROUND_TRIPS = 1000;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;
}

const STREAM_LINES = 100_000;
const STREAM_RUNS = 7;

/**
 * Lines a second from the host's model proxy to the page, end to end: a loopback stand-in for the local model
 * daemon answers with STREAM_LINES text deltas of a recorded stream at once, and the page reads them all.
 */
async function modelStreamInApp(app: AppSession): Promise<void> {
  const recorded = readFileSync(resolve(ROOT, 'fixtures/streams/ollama-openai-chat.sse'), 'utf8').split('\n');
  const text = recorded.find((line) => line.includes('"content":"') && !line.includes('"content":""'))!;
  const body = `${Array.from({ length: STREAM_LINES }, () => text).join('\n\n')}\n\ndata: [DONE]\n\n`;
  const server = createServer((request, response) => {
    request.resume();
    request.on('end', () => response.writeHead(200, { 'content-type': 'text/event-stream' }).end(body));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const address = server.address();
  const origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  try {
    const runs: number[] = [];
    for (let run = 0; run < STREAM_RUNS; run++) {
      const outcome = await app.executeAsync<{ ms: number; texts: number } | { failure: string }>(
        `const done = arguments[arguments.length - 1];
         const started = performance.now();
         window.__zelkorTest
           .streamModel({ provider: 'ollama', model: 'bench', messages: [{ role: 'user', content: 'Hi' }], ollamaBaseUrl: arguments[0] })
           .then((events) => done({ ms: performance.now() - started, texts: events.filter((e) => e.type === 'text').length }),
                 (e) => done({ failure: String(e) }));`,
        origin,
      );
      if ('failure' in outcome) throw new Error(outcome.failure);
      if (outcome.texts !== STREAM_LINES) throw new Error(`${outcome.texts} text events for ${STREAM_LINES} lines`);
      runs.push(outcome.ms);
    }
    const ms = median(runs);
    console.log(
      `model stream, host to page in the app: ${((STREAM_LINES / ms) * 1000).toFixed(0)} lines/s ` +
        `(${STREAM_LINES.toLocaleString('en')} lines in ${ms.toFixed(0)} ms, median of ${STREAM_RUNS}; target: at least 300,000 lines/s)`,
    );
  } finally {
    await new Promise<void>((done) => server.close(() => done()));
  }
}

/** The round trip, the page's own paint report, the model stream and the executable's size. */
async function allInApp(app: AppSession, startedAt: number): Promise<void> {
  // The paint entries appear only once the page has painted: wait for them.
  const paint = await app.executeAsync<number | null>(
    `const done = arguments[arguments.length - 1];
     const until = Date.now() + 15000;
     const look = () => {
       const entry = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
         ?? performance.getEntriesByType('paint')[0];
       if (entry) return done(performance.timeOrigin + entry.startTime);
       if (Date.now() > until) return done(null);
       setTimeout(look, 50);
     };
     look();`,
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
  console.log(
    `os_version round trip over ${ROUND_TRIPS} calls: median ${percentile(times, 50).toFixed(3)} ms, ` +
      `p99 (of 10-call batches) ${percentile(times, 99).toFixed(3)} ms (target: median under 1 ms)`,
  );
  console.log(
    paint
      ? `exec to first paint, as the page reports it (through WebDriver start-up): ${(paint - startedAt).toFixed(0)} ms`
      : 'exec to first paint: the page reported no paint',
  );
  await modelStreamInApp(app);
  console.log(`executable size: ${(statSync(START_APP).size / 1024 / 1024).toFixed(1)} MiB (${START_BUILD}, front end embedded)`);
}

// `bench/run desktop stream` prints only the model stream's figure (for comparing builds in alternation).
const streamOnly = process.argv[2] === 'stream';
const startedAt = Date.now();
const app = await AppSession.start(newProfile());
try {
  if (streamOnly) await modelStreamInApp(app);
  else await allInApp(app, startedAt);
} finally {
  await app.close();
}

if (!streamOnly) {
  startUp('auto');
  startUp('on');
}
