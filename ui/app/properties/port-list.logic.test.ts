import { describe, expect, it } from 'vitest';
import type { NodePort } from '../workflow/logic';
import { portListFor, withAddedPort, withRenamedPort, withoutPort } from './port-list.logic';

const port = (id: string, name: string, role: NodePort['role']): NodePort => ({ id, name, role });
const router = [port('in', 'In', 'message-in'), port('a', 'Yes', 'message-out'), port('b', 'No', 'message-out')];
const NOW = Date.UTC(2026, 0, 1);

describe('port lists', () => {
  it.each([
    ['router', 'message-out', 'Routes', 'Route'],
    ['parallel', 'message-out', 'Branches', 'Branch'],
    ['aggregator', 'message-in', 'Inputs', 'Input'],
  ])('%s edits %s ports as %s', (kind, role, title, prefix) => {
    expect(portListFor(kind)).toEqual({ role, title, prefix });
  });

  it('other kinds have no list', () => {
    expect(portListFor('agent')).toBeNull();
  });

  it('adds are lettered by the count of the role, whatever the names; two adds in one millisecond get distinct ids', () => {
    const spec = portListFor('router')!;
    const three = withAddedPort(router, 'n1', spec, NOW);
    expect(three.at(-1)).toMatchObject({ name: 'Route C', role: 'message-out' });
    const four = withAddedPort(three, 'n1', spec, NOW);
    expect(four.at(-1)!.name).toBe('Route D');
    expect(new Set(four.map((p) => p.id)).size).toBe(four.length);
    expect(withAddedPort(router, 'n1', portListFor('aggregator')!, NOW).at(-1)).toMatchObject({ name: 'Input B', role: 'message-in' });
  });

  it('two routes cannot lose either; with three one can go', () => {
    const spec = portListFor('router')!;
    expect(withoutPort(router, 'a', spec)).toBeNull();
    const three = withAddedPort(router, 'n1', spec, NOW);
    expect(withoutPort(three, 'a', spec)!.map((p) => p.name)).toEqual(['In', 'No', 'Route C']);
  });

  it('renaming touches only that port', () => {
    expect(withRenamedPort(router, 'b', 'Maybe').map((p) => p.name)).toEqual(['In', 'Yes', 'Maybe']);
  });
});
