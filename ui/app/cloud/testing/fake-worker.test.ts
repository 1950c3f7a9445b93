import { randomBytes } from 'node:crypto';
import { request as httpRequest } from 'node:http';
import type { Socket } from 'node:net';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeWorker } from './fake-worker';
import { FrameReader, OPCODE, acceptKey, closeFrame, encodeFrame, type WireMessage } from './websocket-frames';

/** A client frame: always masked, as browsers send them. */
function clientFrame(opcode: number, text: string, fin = true): Buffer {
  const server = encodeFrame(opcode, text);
  const mask = randomBytes(4);
  const headLength = server.length - Buffer.byteLength(text);
  const head = Buffer.from(server.subarray(0, headLength));
  if (!fin) head[0] = head[0]! & 0x7f;
  head[1] = head[1]! | 0x80;
  const payload = Buffer.from(text, 'utf8');
  for (let i = 0; i < payload.length; i++) payload[i]! ^= mask[i % 4]!;
  return Buffer.concat([head, mask, payload]);
}

describe('WebSocket frames', () => {
  it('answers the handshake key with the accept value', () => {
    expect(acceptKey('dGhlIHNhbXBsZSBub25jZQ==')).toBe('s3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
  });

  it.each([0, 1, 125, 126, 65_535, 65_536])('reads back a %i-byte text frame, in one piece and byte by byte', (size) => {
    const text = 'x'.repeat(size);
    const frame = encodeFrame(OPCODE.text, text);
    expect(new FrameReader().push(frame).map((m) => m.payload.toString())).toEqual([text]);
    const reader = new FrameReader();
    const out: WireMessage[] = [];
    // Byte by byte for small frames, in uneven pieces for the large ones.
    const step = size > 1000 ? 997 : 1;
    for (let at = 0; at < frame.length; at += step) out.push(...reader.push(frame.subarray(at, at + step)));
    expect(out.map((m) => [m.opcode, m.payload.length])).toEqual([[OPCODE.text, size]]);
  });

  it('unmasks client frames and joins fragments around a ping', () => {
    const wire = Buffer.concat([
      clientFrame(OPCODE.text, '{"type":', false),
      clientFrame(OPCODE.ping, 'p'),
      clientFrame(OPCODE.continuation, '"stop"}'),
      clientFrame(OPCODE.text, 'ünïcode'),
    ]);
    const out = new FrameReader().push(wire).map((m) => [m.opcode, m.payload.toString('utf8')]);
    expect(out).toEqual([
      [OPCODE.ping, 'p'],
      [OPCODE.text, '{"type":"stop"}'],
      [OPCODE.text, 'ünïcode'],
    ]);
  });

  it('puts the close code first in a close frame', () => {
    const [message] = new FrameReader().push(closeFrame(4001, 'bad token'));
    expect(message!.opcode).toBe(OPCODE.close);
    expect(message!.payload.readUInt16BE(0)).toBe(4001);
    expect(message!.payload.subarray(2).toString()).toBe('bad token');
  });
});

/** Opens the monitor as a bare client: the upgrade, then frames both ways. */
function openMonitor(base: string, path: string): Promise<{ socket: Socket; messages: WireMessage[]; accept: string }> {
  return new Promise((resolve, reject) => {
    const key = randomBytes(16).toString('base64');
    const req = httpRequest(`${base}${path}`, {
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Key': key, 'Sec-WebSocket-Version': '13' },
    });
    req.on('upgrade', (response, socket, head: Buffer) => {
      const messages: WireMessage[] = [];
      const reader = new FrameReader();
      // Frames sent right after the handshake arrive with it.
      if (head.length > 0) messages.push(...reader.push(head));
      socket.on('data', (chunk: Buffer) => messages.push(...reader.push(chunk)));
      expect(response.headers['sec-websocket-accept']).toBe(acceptKey(key));
      resolve({ socket, messages, accept: String(response.headers['sec-websocket-accept']) });
    });
    req.on('response', (response) => reject(new Error(`HTTP ${response.statusCode}`)));
    req.on('error', reject);
    req.end();
  });
}

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(check()).toBe(true);
}

describe('the fake worker', () => {
  const worker = new FakeWorker();
  let base: string;
  beforeEach(async () => {
    worker.token = 'tok-1';
    base = await worker.start();
  });
  afterEach(() => worker.stop());

  it('wants the bearer token and keeps what is pushed', async () => {
    const instance = `${base}/agents/workflow-agent/wf%2F1`;
    expect((await fetch(`${instance}/status`)).status).toBe(401);
    const auth = { Authorization: 'Bearer tok-1' };
    expect(await (await fetch(`${instance}/status`, { headers: auth })).json()).toEqual({ hasWorkflow: false, savedAt: null });
    await fetch(`${instance}/workflow`, { method: 'POST', headers: auth, body: JSON.stringify({ id: 'wf/1' }) });
    const status = (await (await fetch(`${instance}/status`, { headers: auth })).json()) as { hasWorkflow: boolean };
    expect(status.hasWorkflow).toBe(true);
    expect(worker.deployments.get('wf/1')?.spec).toEqual({ id: 'wf/1' });
    const trigger = await (await fetch(`${instance}/trigger`, { method: 'POST', headers: auth, body: '{"input":"go"}' })).json();
    expect(trigger).toEqual({ ok: true, runId: 'cloud-run-1' });
    await fetch(`${instance}/workflow/purge`, { method: 'DELETE', headers: auth });
    expect(worker.deployments.has('wf/1')).toBe(false);
  });

  it('streams events to the monitor and records what the app sends', async () => {
    const { socket, messages } = await openMonitor(base, '/agents/workflow-agent/wf-1?token=tok-1');
    await until(() => worker.monitors.length === 1);
    worker.emit('wf-1', { type: 'run-started', runId: 'r1' });
    worker.emit('other', { type: 'run-started', runId: 'r2' });
    await until(() => messages.length === 1);
    expect(JSON.parse(messages[0]!.payload.toString())).toEqual({ type: 'run-started', runId: 'r1' });
    worker.emitAll('wf-1', ['not json', { type: 'run-completed', runId: 'r1' }]);
    await until(() => messages.length === 3);
    expect(messages.slice(1).map((m) => m.payload.toString())).toEqual(['not json', '{"type":"run-completed","runId":"r1"}']);
    socket.write(clientFrame(OPCODE.text, JSON.stringify({ type: 'approval', requestId: 'a1', approved: true })));
    await until(() => worker.received('wf-1').length === 1);
    expect(worker.received('wf-1')).toEqual([{ type: 'approval', requestId: 'a1', approved: true }]);
    socket.destroy();
  });

  it('closes a monitor with the wrong token with 4001', async () => {
    const { messages } = await openMonitor(base, '/agents/workflow-agent/wf-1?token=nope');
    await until(() => messages.length === 1);
    expect(messages[0]!.opcode).toBe(OPCODE.close);
    expect(messages[0]!.payload.readUInt16BE(0)).toBe(4001);
  });
});
