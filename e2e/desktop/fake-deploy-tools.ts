import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Profile } from './harness';

/** One call of the fake npm or npx: what the app ran, where, and what it wrote on standard input. */
export interface ToolCall {
  program: 'npm' | 'npx';
  argv: string[];
  cwd: string;
  stdin: string;
}

// Records each call as one JSON line. Only a secret put reads standard input (the app writes the value and
// closes it); an install leaves a node_modules folder, as a real one does.
const TOOL = String.raw`
import { appendFileSync, mkdirSync } from 'node:fs';
const [program, ...argv] = process.argv.slice(2);
const log = process.env.ZELKOR_FAKE_TOOL_LOG;
const finish = (stdin) => {
  appendFileSync(log, JSON.stringify({ program, argv, cwd: process.cwd(), stdin }) + '\n');
  if (program === 'npm') {
    mkdirSync('node_modules', { recursive: true });
    console.log('added 1 package in 0.1s');
  } else if (argv.includes('deploy')) {
    console.log('Total Upload: 12.34 KiB');
    console.error('Deprecation notice from the fake');
    console.log('Deployed worker');
  } else {
    console.log('Success! Uploaded secret ' + argv.at(-1));
  }
  process.exit(0);
};
if (argv.includes('secret')) {
  let data = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => (data += chunk));
  process.stdin.on('end', () => finish(data));
} else finish('');
`;

/**
 * Puts a fake npm and npx first on the app's PATH: they record their calls in the profile and answer like the
 * real tools, so deploying runs nothing outside the test.
 */
export function fakeDeployTools(profile: Profile): { env: Record<string, string>; calls: () => ToolCall[] } {
  const bin = join(profile.home, 'fake-bin');
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'fake-tool.mjs');
  writeFileSync(script, TOOL);
  for (const program of ['npm', 'npx']) {
    const wrapper = join(bin, program);
    writeFileSync(wrapper, `#!/bin/sh\nexec '${process.execPath}' '${script}' ${program} "$@"\n`);
    chmodSync(wrapper, 0o755);
  }
  const log = join(profile.home, 'fake-tool-calls.jsonl');
  return {
    env: { PATH: `${bin}:${process.env['PATH'] ?? '/usr/bin:/bin'}`, ZELKOR_FAKE_TOOL_LOG: log },
    calls: () =>
      existsSync(log)
        ? readFileSync(log, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line) as ToolCall)
        : [],
  };
}
