// Prints the time of one deployed-run poll answer as the app applies it (run it through bench/run notifications):
// 1,000 deployments with 10 runs, 5 issues and 2 waiting gates each, checked, turned into feed items and merged
// into a full feed of 200, then the bell's waiting rows and recent list. The target is under 20 ms, the feed
// staying at 200.
import { performance } from 'node:perf_hooks';
import {
  NOTIFICATION_FEED_LIMIT,
  answerNotifications,
  joinPendingActions,
  localRunNotification,
  mergeFeed,
  pendingOfAnswer,
  readNotificationAnswer,
  recentNotifications,
  type AppNotification,
} from '../ui/app/settings/notifications/notifications.logic';

const DEPLOYMENTS = 1_000;
const RUNS = 30;
const now = Date.now();
const STATUSES = ['failed', 'completed', 'stopped'];
const SOURCES = ['schedule', 'webhook', 'manual', 'eval'];

const answer = {
  at: now,
  unreachable: [],
  truncated: false,
  deployments: Array.from({ length: DEPLOYMENTS }, (_, d) => ({
    workflowId: `wf-${d}`,
    workflowName: `Workflow ${d}`,
    runs: Array.from({ length: 10 }, (_, r) => ({
      runId: `run-${d}-${r}`,
      status: STATUSES[r % 3],
      source: SOURCES[(d + r) % 4],
      error: r % 3 === 0 ? `Step ${r} failed: the provider answered 429 after ${r} retries. `.repeat(4) : null,
      endedAt: now - (d * 10 + r) * 1000,
    })),
    issues: Array.from({ length: 5 }, (_, i) => `Secret KEY_${i} of workflow ${d} is missing in the cloud.`),
    pending: Array.from({ length: 2 }, (_, g) => ({
      kind: 'approval',
      id: `req-${d}-${g}`,
      nodeId: `gate-${g}`,
      nodeName: `Gate ${g}`,
      message: 'Ship it?',
      hasPayload: g === 1,
      runId: `run-${d}-0`,
      since: now - d * 1000 - g,
    })),
  })),
  proposals: [],
};
// The answer as the cloud client hands it over: parsed JSON.
const wire = JSON.stringify(answer);

const fullFeed: AppNotification[] = Array.from({ length: NOTIFICATION_FEED_LIMIT }, (_, i) =>
  localRunNotification({
    runId: `local-${i}`,
    status: 'completed',
    source: 'manual',
    workflowId: 'wf-local',
    workflowName: 'Local',
    endedAt: now - i,
  })!,
);
const gates = { approvals: [], questions: [], waits: [] };
const doc = { workflowId: 'wf-local', workflowName: 'Local' };

/** What the poll does with the client's unwrapped answer: check it, build and merge the items, then the bell's lists. */
function applyOnce(parsed: unknown): { feed: number; pending: number; recent: number } {
  const read = readNotificationAnswer(parsed)!;
  const feed = mergeFeed(fullFeed, answerNotifications(read, now), []) ?? fullFeed;
  const pendingActions = joinPendingActions(gates, doc, false, pendingOfAnswer(read));
  const recent = recentNotifications(feed, [], false, now);
  return { feed: feed.length, pending: pendingActions.length, recent: recent.length };
}

function median(samples: number[]): { median: number; p95: number } {
  const sorted = [...samples].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)]!, p95: sorted[Math.floor(sorted.length * 0.95)]! };
}

for (let i = 0; i < 5; i++) applyOnce(JSON.parse(wire));
const applyTimes: number[] = [];
const parseTimes: number[] = [];
let shape = applyOnce(JSON.parse(wire));
for (let i = 0; i < RUNS; i++) {
  let start = performance.now();
  const parsed: unknown = JSON.parse(wire);
  parseTimes.push(performance.now() - start);
  start = performance.now();
  shape = applyOnce(parsed);
  applyTimes.push(performance.now() - start);
}
const apply = median(applyTimes);
const parse = median(parseTimes);
console.log(`notification poll: ${DEPLOYMENTS} deployments × (10 runs, 5 issues, 2 gates) onto a full feed; median of ${RUNS} runs`);
console.log(
  `  check, build, merge, waiting rows and recent: median ${apply.median.toFixed(2)} ms, p95 ${apply.p95.toFixed(2)} ms` +
    ` (feed ${shape.feed}, ${shape.pending} waiting rows, recent ${shape.recent})` +
    (apply.median < 20 && shape.feed === NOTIFICATION_FEED_LIMIT ? '' : '  ABOVE the 20 ms target or the feed is not at 200'),
);
console.log(`  the answer's JSON (${(wire.length / 1e6).toFixed(1)} MB) parsed by the client before: median ${parse.median.toFixed(2)} ms`);
