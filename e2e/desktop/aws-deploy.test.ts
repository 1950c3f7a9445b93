import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { Socket } from 'node:net';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, ROOT, newProfile } from './harness';

// Deploying into the user's own AWS account from the real app. A stand-in `npx` first on PATH plays the deploy
// runtime's "zelkor-aws" tool: it records its arguments and standard input, prints its framed answers in shuffled
// chunks among ordinary lines, and ends with code 4 (an expired AWS session) when the test asks. A WebSocket
// server on 127.0.0.1 stands in for the deployment's live monitor.
const FIXTURE = readFileSync(resolve(ROOT, 'ui/app/cloud/testdata/cdk.context.zelkor.full.json'), 'utf8');
const ENDPOINTS = JSON.parse(FIXTURE) as { triggerApiUrl: string; monitorApiUrl: string };
const TRIGGER = ENDPOINTS.triggerApiUrl;

const FAKE_TOOL = String.raw`#!/usr/bin/env node
const fs = require('node:fs');
const path = require('node:path');
const control = JSON.parse(fs.readFileSync(path.join(__dirname, 'control.json'), 'utf8'));
const args = process.argv.slice(2);
const verb = args[2];

function envelope(payload) {
  const base64 = Buffer.from(JSON.stringify(payload), 'utf8').toString('base64');
  const chunks = [];
  for (let i = 0; i < base64.length; i += 8) chunks.push(base64.slice(i, i + 8));
  // Out of order, one chunk twice, ordinary output between.
  const order = chunks.map((_c, i) => i).sort((a, b) => (a % 3) - (b % 3) || b - a);
  order.splice(1, 0, order[0]);
  for (const [n, seq] of order.entries()) {
    if (n === 2) process.stdout.write('  working...\n');
    process.stdout.write((n % 2 ? '   ' : '') + '__zelkor__:' + seq + ':' + chunks[seq] + '\n');
  }
}

function answer(stdin) {
  fs.appendFileSync(path.join(__dirname, 'calls.jsonl'), JSON.stringify({ args, stdin, cwd: process.cwd() }) + '\n');
  if (control.exit4) {
    process.stderr.write('ExpiredToken: The security token included in the request is expired\n');
    process.exit(4);
  }
  const outputs = { kind: 'deploy-outputs', triggerApiUrl: control.trigger, monitorApiUrl: control.monitor };
  switch (verb) {
    case 'plan':
      process.stdout.write('Stack ZelkorAgents: 14 resources to add\n');
      break;
    case 'deploy':
      process.stdout.write('ZelkorAgents: deploying... [1/1]\n');
      envelope(outputs);
      process.stderr.write('ZelkorAgents: creating CloudFormation changeset\n');
      break;
    case 'outputs':
      envelope(outputs);
      break;
    case 'doctor':
      process.stdout.write('doctor: AWS session ok, CDK bootstrap found\n');
      break;
    case 'monitor-url':
      envelope({ kind: 'monitor-url', url: control.socket + '?workflowId=' + encodeURIComponent(args[3]) });
      break;
    case 'request': {
      const url = args[3];
      const method = args[4];
      const body = method === 'GET' && url.endsWith('/connections') ? { connections: [] } : { ok: true };
      envelope({ kind: 'http-response', status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
      break;
    }
    default:
      process.stderr.write('unknown verb\n');
      process.exit(2);
  }
  process.exit(0);
}

if (verb === 'request') {
  let stdin = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => (stdin += chunk));
  process.stdin.on('end', () => answer(stdin));
  setTimeout(() => answer(stdin), 10000); // bounded, should the input stay open
} else {
  answer(null);
}
`;

interface ToolCall {
  args: string[];
  stdin: string | null;
  cwd: string;
}

let monitor: Server;
let socketUrl = '';
const monitorUpgrades: string[] = [];
const openSockets: Socket[] = [];

beforeAll(async () => {
  monitor = createServer((_request, response) => response.writeHead(404).end());
  monitor.on('upgrade', (request, socket: Socket) => {
    monitorUpgrades.push(request.url ?? '');
    const key = String(request.headers['sec-websocket-key'] ?? '');
    const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.on('error', () => undefined);
    openSockets.push(socket);
  });
  await new Promise<void>((done) => monitor.listen(0, '127.0.0.1', () => done()));
  const address = monitor.address();
  socketUrl = `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/monitor`;
});
afterAll(async () => {
  for (const socket of openSockets) socket.destroy();
  await new Promise<void>((done) => (monitor.listening ? monitor.close(() => done()) : done()));
});

const PAGE_HELPERS = `
  const settings = () => document.querySelector('[role="dialog"][aria-label="Settings"]');
  const panel = () => document.querySelector('app-aws-settings');
  const byText = (root, selector, text) => [...(root?.querySelectorAll(selector) ?? [])].find((el) => el.textContent.trim() === text || el.getAttribute('aria-label') === text || el.getAttribute('title') === text);
  const field = (label) => { const l = byText(panel(), 'label', label); return l ? document.getElementById(l.htmlFor) : panel().querySelector('input[aria-label="' + label + '"]'); };
  const type = (el, text, kind) => { el.value = text; el.dispatchEvent(new Event(kind, { bubbles: true })); };
  const toasts = () => [...document.querySelectorAll('.zelkor-toast')].map((t) => [t.querySelector('.zelkor-toast__summary')?.textContent.trim(), t.querySelector('.zelkor-toast__detail')?.textContent.trim()]);
  const consoleLines = () => [...document.querySelectorAll('.zelkor-console__message')].map((m) => m.textContent);
`;

function setUpTool(home: string) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'npx'), FAKE_TOOL);
  chmodSync(join(bin, 'npx'), 0o755);
  const control = (exit4: boolean) =>
    writeFileSync(
      join(bin, 'control.json'),
      JSON.stringify({ exit4, trigger: TRIGGER, monitor: ENDPOINTS.monitorApiUrl, socket: socketUrl }),
    );
  control(false);
  const calls = (): ToolCall[] => {
    const path = join(bin, 'calls.jsonl');
    return existsSync(path)
      ? readFileSync(path, 'utf8')
          .trim()
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line) as ToolCall)
      : [];
  };
  return { bin, control, calls };
}

describe('deploying into your own AWS account', () => {
  it('fills the AWS tab, plans, confirms and deploys, then pushes and watches a workflow there', { timeout: 240_000 }, async () => {
    const profile = newProfile();
    const tool = setUpTool(profile.home);
    const app = await AppSession.start(profile, { PATH: `${tool.bin}:${process.env['PATH']}` });
    const page = <T>(body: string, ...args: unknown[]) => app.execute<T>(`${PAGE_HELPERS}\n${body}`, ...args);
    // One generous bound for every wait: the suite runs under load.
    const until = (check: () => Promise<boolean>, timeoutMs = 30_000) => app.waitFor(check, timeoutMs);
    const waitForText = (expression: string, text: string, timeoutMs = 30_000) =>
      app.waitFor(() => page<boolean>(`return (${expression}).some((line) => String(line).includes(arguments[0]))`, text), timeoutMs);
    try {
      await until(() => app.execute<boolean>(`return !!document.querySelector('app-root .zelkor-statusbar')`));
      await app.keys(['\uE009', ',']);
      await until(() => page<boolean>(`return !!settings()`));
      await page(`byText(settings(), 'nav button', 'Cloud').click()`);
      await until(() => page<boolean>(`return !!settings().querySelector('.zelkor-settings__provider-card')`));
      await page(
        `[...settings().querySelectorAll('.zelkor-settings__provider-card')].find((c) => c.textContent.includes('Your own AWS')).click()`,
      );
      await until(() => page<boolean>(`return !!panel()`));

      // Set up runtime files: the real npm on the placeholder runtime, then the test gives it a CDK entry.
      await page(`byText(panel(), 'button', 'Set up runtime files').click()`);
      await until(() => page<boolean>(`return field('Runtime folder').value !== ''`), 120_000);
      const folder = await page<string>(`return field('Runtime folder').value`);
      expect(folder.endsWith('cloud-aws')).toBe(true);
      writeFileSync(join(folder, 'cdk.json'), '{"app":"node bin/app.js"}\n');

      const fields: [string, string][] = [
        ['Account ID', '123456789012'],
        ['Region', 'EU-West-1 '],
        ['Name prefix', 'acme-agents'],
        ['Permissions boundary', 'arn:aws:iam::123456789012:policy/PlatformBoundary'],
        ['Bootstrap qualifier', 'zelkor'],
        ['VPC ID', 'vpc-0a1b2c3d4e5f60718'],
        ['Subnet IDs', 'subnet-0a1b2c3d, , subnet-0c2d4e6f'],
        ['App CMK ARN', 'arn:aws:kms:eu-west-1:123456789012:key/2f9a1b2c'],
        ['Alarm topic ARN', 'arn:aws:sns:eu-west-1:123456789012:platform-alarms'],
        ['Log retention', '90'],
        ['Image URI', '123456789012.dkr.ecr.eu-west-1.amazonaws.com/zelkor/runtime:1.4.2'],
      ];
      for (const [label, value] of fields) await page(`type(field(arguments[0]), arguments[1], 'change')`, label, value);
      await page(`type(field('Cost allocation tags'), 'app', 'input'); type(field('Cost allocation tag 1 value'), 'zelkor', 'input');`);
      await page(`byText(panel(), 'button', 'Add tag').click()`);
      await until(() => page<boolean>(`return !!field('Tag 2')`));
      await page(`type(field('Tag 2'), 'team', 'input'); type(field('Cost allocation tag 2 value'), 'platform', 'input');`);
      await until(() => page<boolean>(`return !byText(panel(), 'button', 'Plan').disabled`));
      expect(await page<string>(`return field('Region').value`)).toBe('eu-west-1');
      await app.screenshot('aws-settings-filled');

      // Plan: the settings file as the fixture has it (no endpoints yet), the tool's lines on the run tab.
      await page(`byText(panel(), 'button', 'Plan').click()`);
      await waitForText('consoleLines()', 'Stack ZelkorAgents: 14 resources to add');
      const settingsFile = join(folder, 'cdk.context.zelkor.json');
      const planned = JSON.parse(FIXTURE) as Record<string, unknown>;
      delete planned['triggerApiUrl'];
      delete planned['monitorApiUrl'];
      expect(readFileSync(settingsFile, 'utf8')).toBe(`${JSON.stringify(planned, null, 2)}\n`);
      await until(() => page<boolean>(`return !byText(panel(), 'button', 'Deploy').disabled`));

      // Deploy: egress report and plan, a confirmation, the deploy, the endpoints stored and the file rewritten.
      await page(`byText(panel(), 'button', 'Deploy').click()`);
      await until(() => page<boolean>(`return !!document.querySelector('.zelkor-confirm__card')`));
      const lines = await page<string[]>(`return consoleLines()`);
      expect(lines.some((line) => line.startsWith('Egress allow-list: '))).toBe(true);
      expect(lines.filter((line) => line === '$ npx zelkor-aws plan')).toHaveLength(2);
      expect(await page<string>(`return document.querySelector('.zelkor-confirm__card').textContent`)).toContain('Deploy to AWS');
      await page(`byText(document.querySelector('.zelkor-confirm__card'), 'button', 'Deploy').click()`);
      await waitForText('toasts().map((t) => t.join(" / "))', 'Deployed / AWS infrastructure updated.');
      expect(await page<string[]>(`return consoleLines()`)).toContain('$ npx zelkor-aws deploy');
      await until(() => page<boolean>(`return field('Monitor API URL').value !== ''`));
      expect(await page<string[]>(`return [field('Trigger API URL').value, field('Monitor API URL').value]`)).toEqual([
        TRIGGER,
        ENDPOINTS.monitorApiUrl,
      ]);
      expect(readFileSync(settingsFile, 'utf8')).toBe(FIXTURE);
      expect(await page<string>(`return panel().textContent`)).not.toContain('Push, runs and live monitoring stay unavailable');

      // Doctor runs with the file as the deploy left it.
      await until(() => page<boolean>(`return !byText(panel(), 'button', 'Doctor').disabled`));
      await page(`byText(panel(), 'button', 'Doctor').click()`);
      await waitForText('consoleLines()', 'doctor: AWS session ok, CDK bootstrap found');
      expect(readFileSync(settingsFile, 'utf8')).toBe(FIXTURE);
      const verbs = tool.calls().map((call) => call.args.join(' '));
      expect(verbs).toEqual(['--no zelkor-aws plan', '--no zelkor-aws plan', '--no zelkor-aws deploy', '--no zelkor-aws doctor']);
      expect(tool.calls().every((call) => call.cwd === folder)).toBe(true);
      await app.screenshot('aws-settings-deployed');

      // A saved workflow pushed to the deployment and watched there.
      await page(`byText(settings(), 'button', 'Close settings').click()`);
      await until(() => page<boolean>(`return !settings()`));
      await app.keys(['\uE009', 's']);
      await until(() => page<boolean>(`return !!document.querySelector('.zelkor-confirm__card input')`));
      // A new workflow is named as it is saved to the library.
      await page(
        `type(document.querySelector('.zelkor-confirm__card input'), 'Orders', 'input'); byText(document.querySelector('.zelkor-confirm__card'), 'button', 'Save').click();`,
      );
      await waitForText('toasts().map((t) => t.join(" / "))', 'saved');
      await page(`byText(document, 'button', 'Cloud').click()`);
      const cloudDialog = `document.querySelector('[role="dialog"][aria-label^="Deploy"]')`;
      await until(() => page<boolean>(`return !!${cloudDialog}`));
      expect(await page<string>(`return ${cloudDialog}.querySelector('.zelkor-deploy__target').textContent`)).toContain(
        'AWS (ECS Fargate)',
      );
      await until(() => page<boolean>(`return byText(${cloudDialog}, 'button', 'Deploy workflow')?.disabled === false`));
      await page(`byText(${cloudDialog}, 'button', 'Deploy workflow').click()`);
      await until(async () => tool.calls().some((call) => call.args[4] === 'POST' && call.args[3]!.endsWith('/spec')));
      const requests = tool.calls().filter((call) => call.args[2] === 'request');
      const push = requests.find((call) => call.args[3]!.endsWith('/spec'))!;
      const workflowPath = push.args[3]!.slice(TRIGGER.length, -'/spec'.length);
      expect(workflowPath).toMatch(/^\/workflows\/[^/]+$/);
      expect(requests.some((call) => call.args[3] === `${TRIGGER}${workflowPath}/connections` && call.args[4] === 'GET')).toBe(true);
      const body = JSON.parse(push.stdin ?? '') as { workflowId: string; spec: { name?: string }; connections: unknown[] };
      expect(Object.keys(body)).toEqual(['workflowId', 'spec', 'connections']);
      expect(`/workflows/${encodeURIComponent(body.workflowId)}`).toBe(workflowPath);
      expect(body.spec.name).toBe('Orders');
      // The request body went on standard input alone.
      expect(push.args).toEqual(['--no', 'zelkor-aws', 'request', `${TRIGGER}${workflowPath}/spec`, 'POST']);

      // A deploy may already have started watching; otherwise Watch live does.
      await page(`byText(${cloudDialog}, 'button', 'Watch live')?.click()`);
      await until(async () => monitorUpgrades.length > 0);
      expect(monitorUpgrades[0]).toBe(`/monitor?workflowId=${encodeURIComponent(body.workflowId)}`);
      // Found and clicked in one step: the button's label follows the live connection, which may change in between.
      await until(() => page<boolean>(`const stop = byText(${cloudDialog}, 'button', 'Stop watching'); stop?.click(); return !!stop;`));
      await app.screenshot('aws-cloud-dialog-watching');

      // An expired AWS session on a request.
      tool.control(true);
      await page(`byText(${cloudDialog}, 'button', 'Deploy workflow').click()`);
      await waitForText(
        'toasts().map((t) => t.join(" / "))',
        'AWS session expired / AWS session expired. Run `aws sso login`, then try again.',
      );
    } finally {
      await app.close();
    }
  });
});
