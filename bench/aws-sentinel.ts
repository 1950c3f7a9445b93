// Prints what reading a large framed answer of the AWS deploy tool costs: a 16 MiB payload in 4 KiB chunks,
// shuffled, delivered as host events to the request service's verb runner, then decoded. Target: under 300 ms
// and a heap growth under four times the payload.
import '@angular/compiler';
import { Injector, runInInjectionContext, ɵINJECTOR_SCOPE as INJECTOR_SCOPE } from '@angular/core';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { decodeSentinelEnvelope } from '../ui/app/cloud/aws-sentinel.logic';
import { AwsRequestService } from '../ui/app/cloud/aws-request.service';
import { encodeSentinelLines } from '../ui/app/cloud/testing/aws';
import { LOCAL_STORAGE } from '../ui/app/shell';
import { FakeHostBridge, provideFakeHostBridge } from '../ui/app/shell/testing/fake-host-bridge';
import { MemoryStorage } from '../ui/app/shell/testing/storages';

const PAYLOAD_BYTES = 16 * 1024 * 1024;
const CHUNK = 4096;

setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc') as () => void;
const heap = (): number => {
  gc();
  return process.memoryUsage().heapUsed;
};
const mib = (bytes: number): string => (bytes / 1_048_576).toFixed(1);

// A JSON body of mixed text, so multi-byte characters fall across chunk edges.
const unit = 'run record line: état 東京 ✓ ';
const body = unit.repeat(Math.floor((PAYLOAD_BYTES - 200) / new TextEncoder().encode(unit).length));
const payload = JSON.stringify({ kind: 'http-response', status: 200, headers: {}, body });
const lines = encodeSentinelLines(payload, CHUNK);
for (let i = lines.length - 1; i > 0; i -= 1) {
  const j = (i * 7919) % (i + 1);
  [lines[i], lines[j]] = [lines[j]!, lines[i]!];
}
const payloadBytes = new TextEncoder().encode(payload).length;

const host = new FakeHostBridge().handle('run_streamed_command', (args) => {
  for (const line of lines) host.emit('process-output-event', { requestId: args['requestId'], stream: 'stdout', line });
  return { success: true, exitCode: 0 };
});
const storage = new MemoryStorage();
storage.setItem('zelkor.layout.awsCloudAwsDirectory', JSON.stringify('/tmp/cloud-aws'));
const injector = Injector.create({
  providers: [provideFakeHostBridge(host), { provide: LOCAL_STORAGE, useValue: storage }, { provide: INJECTOR_SCOPE, useValue: 'root' }],
});
const service = runInInjectionContext(injector, () => injector.get(AwsRequestService));

for (let run = 0; run < 3; run += 1) {
  const before = heap();
  let peak = before;
  const sample = setInterval(() => (peak = Math.max(peak, process.memoryUsage().heapUsed)), 1);
  const started = performance.now();
  const result = await service.runVerb(['zelkor-aws', 'request', 'https://t.example/prod/x', 'GET'], '');
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  const decoded = decodeSentinelEnvelope(result.sentinelLines);
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  const ms = performance.now() - started;
  clearInterval(sample);
  if (!decoded.ok || decoded.payload !== payload) throw new Error('The decoded payload differs from what was sent.');
  console.log(
    `run ${run + 1}: ${lines.length} chunks, ${mib(payloadBytes)} MiB in ${ms.toFixed(0)} ms (target: under 300 ms), ` +
      `peak heap growth ${mib(peak - before)} MiB = ${((peak - before) / payloadBytes).toFixed(2)}x the payload (target: under 4x)`,
  );
}
