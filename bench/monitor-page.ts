// Runs inside headless chromium: the real deploy service, made by the application's own injector, connects its
// live monitor to the loopback worker; the run controller is a counter. Bundled by bench/monitor.ts.
import '@angular/compiler';
import { provideZonelessChangeDetection } from '@angular/core';
import { createApplication } from '@angular/platform-browser';
import { CloudDeployService, DEPLOYED_RUN_CONTROLLER, MONITOR_SOCKET, type MonitorSocket } from '../ui/app/cloud';
import { TOKENS, streamHalf, wireText, type MonitorFigures } from './monitor-messages';

declare global {
  interface Window {
    zelkorMonitorBench(workerBase: string, expected: number): Promise<MonitorFigures>;
    zelkorMonitorStream?: (what: string) => Promise<void>;
    gc?: () => void;
  }
}

const heap = (): number => {
  window.gc?.();
  return (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
};

window.zelkorMonitorBench = async (workerBase, expected) => {
  localStorage.setItem('zelkor.layout.cloudProvider', JSON.stringify('cloudflare'));
  localStorage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(workerBase));
  let applied = 0;
  let first = 0;
  let last = 0;
  let elapsedMs = 0;
  let reached: () => void = () => undefined;
  let target = 0;
  const counter = {
    apply: () => {
      if (first === 0) first = performance.now();
      applied += 1;
      last = performance.now();
      if (applied === target) reached();
    },
    setRemoteSenders: () => undefined,
  };
  // The browser's own WebSocket, kept at hand so the handler can also be timed without the network.
  let socket: MonitorSocket | null = null;
  const app = await createApplication({
    providers: [
      provideZonelessChangeDetection(),
      { provide: DEPLOYED_RUN_CONTROLLER, useValue: counter },
      { provide: MONITOR_SOCKET, useValue: (url: string) => (socket = new WebSocket(url) as unknown as MonitorSocket) },
    ],
  });
  const cloud = app.injector.get(CloudDeployService);
  await cloud.connect('bench');
  const open = Date.now() + 10_000;
  while (!cloud.connected()) {
    if (Date.now() > open)
      throw new Error(`The monitor did not connect (${cloud.connection()}, ${cloud.workerUrl()}, ${String(cloud.instanceUrl('bench'))}).`);
    await new Promise((r) => setTimeout(r, 10));
  }
  // Each half is timed from its first applied message to its last.
  const until = async (count: number) => {
    target = count;
    await new Promise<void>((done) => {
      reached = done;
      if (applied >= count) done();
    });
    elapsedMs += last - first;
    first = 0;
  };
  const heapBeforeBytes = heap();
  // The first half, then the second: the heap after each should be the same.
  await window.zelkorMonitorStream!('first');
  await until(expected / 2);
  const heapMidBytes = heap();
  await window.zelkorMonitorStream!('second');
  await until(expected);
  const heapAfterBytes = heap();
  const streamed = applied;
  const texts = [...streamHalf(0).messages, ...streamHalf(TOKENS / 2).messages].map(wireText);
  const handle = socket!.onmessage!;
  const started = performance.now();
  for (const data of texts) handle({ data });
  const handlerMs = performance.now() - started;
  if (applied !== streamed * 2) throw new Error(`The handler applied ${applied - streamed} of the ${streamed} events.`);
  cloud.disconnect();
  app.destroy();
  return { applied: streamed, elapsedMs, handlerMs, heapBeforeBytes, heapMidBytes, heapAfterBytes };
};
