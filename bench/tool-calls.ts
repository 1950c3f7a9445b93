// Prints the cost of one tool call through our two transports beside the tool-server SDK's own client on the same
// server (run it through bench/run tool-calls): the host's mcp_call to a local server, and McpHttpClient to a
// remote one.
import { resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { AppSession, newProfile, ROOT } from '../e2e/desktop/harness';
import { McpHttpClient } from '../ui/app/tools/mcp-http-client';
import { startToolServerStandIn } from '../ui/app/tools/testing/tool-server-stand-ins';

const CALLS = 1000;
const EVERYTHING = resolve(ROOT, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;
}

function summary(times: number[]): { median: number; p99: number } {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: percentile(sorted, 50), p99: percentile(sorted, 99) };
}

async function timed(call: () => Promise<unknown>): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < CALLS; i++) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  return times;
}

function report(label: string, ours: { median: number; p99: number }, sdk: { median: number; p99: number }, note = ''): void {
  console.log(
    `${label}: median ${ours.median.toFixed(3)} ms, p99 ${ours.p99.toFixed(3)} ms; SDK client median ${sdk.median.toFixed(3)} ms, ` +
      `p99 ${sdk.p99.toFixed(3)} ms; added per call (median) ${(ours.median - sdk.median).toFixed(3)} ms (target: under 1 ms)${note}`,
  );
}

async function sdkStdio(): Promise<{ median: number; p99: number }> {
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(new StdioClientTransport({ command: process.execPath, args: [EVERYTHING, 'stdio'] }));
  try {
    return summary(await timed(() => client.callTool({ name: 'echo', arguments: { message: 'bench' } })));
  } finally {
    await client.close();
  }
}

async function hostStdio(): Promise<{ median: number; p99: number }> {
  const app = await AppSession.start(newProfile());
  try {
    const times = await app.executeAsync<number[] | string>(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__ZELKOR_IPC__;
       const [calls, command, script] = arguments;
       // The page's clock is coarse, so calls are timed in batches of 10 and averaged within a batch.
       (async () => {
         await ipc.invoke('mcp_connect', { serverId: 'bench', command, args: [script, 'stdio'], envKeys: [], presetId: null });
         const out = [];
         for (let batch = 0; batch < calls / 10; batch++) {
           const t = performance.now();
           for (let i = 0; i < 10; i++) await ipc.invoke('mcp_call', { serverId: 'bench', name: 'echo', argumentsJson: '{"message":"bench"}' });
           for (let i = 0; i < 10; i++) out.push((performance.now() - t) / 10);
         }
         await ipc.invoke('mcp_disconnect', { serverId: 'bench' });
         return out;
       })().then(done, (error) => done(String(error)));`,
      CALLS,
      process.execPath,
      EVERYTHING,
    );
    if (typeof times === 'string') throw new Error(times);
    return summary(times);
  } finally {
    await app.close();
  }
}

async function remote(enableJsonResponse: boolean): Promise<void> {
  const standIn = await startToolServerStandIn({ enableJsonResponse });
  try {
    const ours = new McpHttpClient(standIn.mcpUrl, {}, (url, init) => fetch(url, init));
    await ours.callTool('echo', '{"message":"warm"}');
    const oursTimes = summary(await timed(() => ours.callTool('echo', '{"message":"bench"}')));
    const sdk = new Client({ name: 'bench', version: '1' });
    await sdk.connect(new StreamableHTTPClientTransport(new URL(standIn.mcpUrl)));
    await sdk.callTool({ name: 'echo', arguments: { message: 'warm' } });
    const sdkTimes = summary(await timed(() => sdk.callTool({ name: 'echo', arguments: { message: 'bench' } })));
    await sdk.close();
    report(`McpHttpClient echo over ${CALLS} calls (${enableJsonResponse ? 'JSON answers' : 'event streams'})`, oursTimes, sdkTimes);
  } finally {
    await standIn.close();
  }
}

await remote(false);
await remote(true);
report(
  `mcp_call echo over ${CALLS} calls (local server through the app)`,
  await hostStdio(),
  await sdkStdio(),
  '; the app side is timed in the page, in 10-call batches',
);
