import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { LOCAL_STORAGE } from '../shell';
import { MemoryStorage } from '../shell/testing';
import { TERMINAL_MAX_ENTRIES, TerminalService } from './terminal.service';

afterEach(() => TestBed.resetTestingModule());

function terminal(): TerminalService {
  TestBed.configureTestingModule({ providers: [{ provide: LOCAL_STORAGE, useValue: new MemoryStorage() }] });
  return TestBed.inject(TerminalService);
}

describe('the shown tab of the console', () => {
  it('keeps its list while lines go to other tabs, and changes with a line, a clear or a switch of its own', () => {
    const t = terminal();
    t.append('run', 'info', 'Run started.');
    const shown = t.activeEntries();
    t.append('agents', 'info', 'Writer: a streamed line');
    t.append('tools', 'info', 'Writer → search(…)');
    t.clear('problems');
    expect(t.activeEntries()).toBe(shown);

    t.append('run', 'success', 'Run completed.');
    expect(t.activeEntries().map((e) => e.message)).toEqual(['Run started.', 'Run completed.']);
    t.setActiveChannel('agents');
    expect(t.activeEntries().map((e) => e.message)).toEqual(['Writer: a streamed line']);
    t.clear();
    expect(t.activeEntries()).toEqual([]);
  });

  it('loses its oldest lines when other tabs fill the console to its cap', () => {
    const t = terminal();
    t.append('run', 'info', 'first');
    t.append('run', 'info', 'second');
    for (let i = 0; i < TERMINAL_MAX_ENTRIES - 1; i++) t.append('agents', 'info', `line ${i}`);
    expect(t.activeEntries().map((e) => e.message)).toEqual(['second']);
    expect(t.entries()).toHaveLength(TERMINAL_MAX_ENTRIES);
  });
});

describe('TerminalService', () => {
  it('strips colour codes, skips blank text and keeps the last 2000 lines', () => {
    const terminal = TestBed.inject(TerminalService);
    terminal.append('problems', 'error', '\u001b[31mboom\u001b[0m   ');
    terminal.append('run', 'info', '    ');
    expect(terminal.entries().map((e) => e.message)).toEqual(['boom']);
    expect(terminal.errorCount()).toBe(1);
    for (let i = 0; i < 2100; i++) terminal.append('run', 'info', `line ${i}`);
    expect(terminal.entries()).toHaveLength(2000);
    expect(terminal.entries().at(-1)!.message).toBe('line 2099');
    terminal.clear('problems');
    expect(terminal.errorCount()).toBe(0);
  });
});
