import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { HOST_COMMAND_ARGS } from './host-commands';

interface SurfaceCommand {
  name: string;
  args: { key: string; kind: string }[];
}

// The committed surface the host build checks its command table against.
const surface: SurfaceCommand[] = JSON.parse(readFileSync(join(process.cwd(), 'docs/command-surface.json'), 'utf8'));

/** A kind ending in "?" (string?, object?, u16?, u64?) may be null or left out. */
function presenceOf(args: SurfaceCommand['args']): Record<string, 'required' | 'optional'> {
  return Object.fromEntries(args.map(({ key, kind }) => [key, kind.endsWith('?') ? 'optional' : 'required']));
}

describe('host command map against the committed command surface', () => {
  it('names exactly the commands of the surface', () => {
    expect(Object.keys(HOST_COMMAND_ARGS).sort()).toEqual(surface.map((command) => command.name).sort());
  });

  it.each(surface.map((command) => [command.name, command] as const))('%s takes the surface argument keys', (name, command) => {
    expect((HOST_COMMAND_ARGS as Record<string, object>)[name]).toEqual(presenceOf(command.args));
  });
});
