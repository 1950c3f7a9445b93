import { describe, expect, it } from 'vitest';
import { HistoryCore, HISTORY_LIMIT } from './history.logic';
import type { WorkflowGraph } from '../workflow';

const g = (label: string): WorkflowGraph => ({
  nodes: [],
  connections: [{ id: label, outputId: 'a-out', inputId: 'b-in', kind: 'handoff' }],
});

/** Plays observations [doc, graph, time] and answers the core. */
function play(steps: [string, WorkflowGraph, number][]): HistoryCore {
  const core = new HistoryCore();
  for (const [doc, graph, t] of steps) core.observe(doc, graph, t);
  return core;
}

describe('HistoryCore', () => {
  const g0 = g('0');
  const g1 = g('1');
  const g2 = g('2');
  const g3 = g('3');

  it.each([
    ['three edits 100 ms apart are one entry', [0, 100, 200], 1],
    ['three edits a second apart are three entries', [0, 1000, 2000], 3],
    ['the window slides with each change of a burst', [0, 350, 700], 1],
  ])('%s', (_label, times, entries) => {
    const core = play([
      ['d', g0, -5000],
      ['d', g1, times[0]!],
      ['d', g2, times[1]!],
      ['d', g3, times[2]!],
    ]);
    expect(core.undoStack.length).toBe(entries);
    expect(core.undoStack[0]).toBe(g0);
  });

  it('undo and redo move graphs between the stacks by reference', () => {
    const core = play([
      ['d', g0, 0],
      ['d', g1, 1000],
      ['d', g2, 2000],
    ]);
    expect(core.undo(g2)).toBe(g1);
    core.observe('d', g1, 2100);
    expect(core.undo(g1)).toBe(g0);
    core.observe('d', g0, 2200);
    expect(core.undo(g0)).toBeNull();
    expect(core.redo(g0)).toBe(g1);
    core.observe('d', g1, 2300);
    expect(core.redoStack).toEqual([g2]);
    // A new edit empties the redo stack.
    core.observe('d', g3, 5000);
    expect(core.redoStack).toEqual([]);
    expect(core.undoStack).toEqual([g0, g1]);
  });

  it('an edit right after undo is never merged into the written graph', () => {
    const core = play([
      ['d', g0, 0],
      ['d', g1, 1000],
    ]);
    core.undo(g1);
    core.observe('d', g0, 1010);
    core.observe('d', g2, 1020);
    expect(core.undoStack).toEqual([g0]);
  });

  it('a boundary starts a new entry inside the merge window', () => {
    const core = play([
      ['d', g0, 0],
      ['d', g1, 1000],
    ]);
    core.boundaryOnce();
    core.observe('d', g2, 1100);
    core.observe('d', g3, 1200);
    expect(core.undoStack).toEqual([g0, g1]);
  });

  it('switching documents empties both stacks and switching back does not restore them', () => {
    const core = play([
      ['d', g0, 0],
      ['d', g1, 1000],
      ['e', g2, 2000],
    ]);
    expect([core.undoStack.length, core.redoStack.length]).toEqual([0, 0]);
    core.observe('d', g1, 3000);
    expect(core.undo(g1)).toBeNull();
  });

  it('keeps at most 100 entries, dropping the oldest', () => {
    const graphs = Array.from({ length: HISTORY_LIMIT + 2 }, (_, i) => g(String(i)));
    const core = new HistoryCore();
    graphs.forEach((graph, i) => core.observe('d', graph, i * 1000));
    expect(core.undoStack.length).toBe(HISTORY_LIMIT);
    expect(core.undoStack[0]).toBe(graphs[1]);
  });

  it('revert puts the stacks back when the store refused the write', () => {
    const core = play([
      ['d', g0, 0],
      ['d', g1, 1000],
    ]);
    const target = core.undo(g1)!;
    core.revert('undo', target, g1);
    expect([core.undoStack, core.redoStack]).toEqual([[g0], []]);
    core.observe('d', g2, 5000);
    expect(core.undoStack).toEqual([g0, g1]);
  });
});
