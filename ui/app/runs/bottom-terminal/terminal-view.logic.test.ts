import { describe, expect, it } from 'vitest';
import type { TerminalEntry } from '../terminal.service';
import { clockTime, copyText, dockOffsets } from './terminal-view.logic';

const at = (h: number, m: number, s: number) => new Date(2026, 0, 2, h, m, s).toISOString();

describe('console view', () => {
  it('copies the active lines as "[time] message", one per line', () => {
    const entries: TerminalEntry[] = [
      { id: 1, channel: 'run', level: 'info', message: 'Run started.', timestamp: at(9, 5, 7) },
      { id: 2, channel: 'run', level: 'success', message: 'Run completed.', timestamp: at(13, 0, 0) },
    ];
    expect(copyText(entries)).toBe('[09:05:07] Run started.\n[13:00:00] Run completed.');
    expect(clockTime(at(0, 0, 9))).toBe('00:00:09');
  });

  it.each([
    ['both sides open', { width: 320, open: true }, { width: 280, open: true }, { left: 320, right: 280 }],
    ['the left side collapsed or empty', { width: 320, open: false }, { width: 280, open: true }, { left: 0, right: 280 }],
  ])('docks between the panels with %s', (_name, left, right, expected) => {
    expect(dockOffsets(left, right)).toEqual(expected);
  });
});
