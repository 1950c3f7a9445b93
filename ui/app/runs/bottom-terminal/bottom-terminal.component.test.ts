import { signal } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { PanelLayoutService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { MemoryStorage } from '../../shell/testing';
import { FRAME_FALLBACK_MS } from '../frame-task';
import { TERMINAL_MAX_ENTRIES, TerminalService } from '../terminal.service';
import { BottomTerminal } from './bottom-terminal.component';

afterEach(() => TestBed.resetTestingModule());

function setUp(): { fixture: ComponentFixture<BottomTerminal>; terminal: TerminalService } {
  const side = { leftWidth: signal(300), collapsedLeft: signal(false), leftTabs: signal([]) };
  const other = { rightWidth: signal(300), collapsedRight: signal(false), rightTabs: signal([]) };
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      { provide: PanelLayoutService, useValue: { ...side, ...other } },
    ],
  });
  const fixture = TestBed.createComponent(BottomTerminal);
  const terminal = TestBed.inject(TerminalService);
  terminal.open('run');
  fixture.detectChanges();
  return { fixture, terminal };
}

const shown = (fixture: ComponentFixture<BottomTerminal>) => {
  fixture.detectChanges();
  const body = (fixture.nativeElement as HTMLElement).querySelector('.zelkor-console__body')!;
  return [...body.querySelectorAll('.zelkor-console__message, .zelkor-console__empty')].map((e) => e.textContent!.trim());
};
const nextFrame = () => new Promise((r) => setTimeout(r, FRAME_FALLBACK_MS + 20));

describe('the docked console', () => {
  it('draws new lines at the next frame, and another tab or a cleared one at once', async () => {
    const { fixture, terminal } = setUp();
    expect(shown(fixture)).toEqual(['No output yet.']);
    terminal.append('run', 'info', 'Run started.');
    terminal.append('agents', 'info', 'Writer: hello');
    expect(shown(fixture), 'before the frame').toEqual(['No output yet.']);
    await nextFrame();
    expect(shown(fixture)).toEqual(['Run started.']);

    terminal.setActiveChannel('agents');
    expect(shown(fixture)).toEqual(['Writer: hello']);
    terminal.clear();
    expect(shown(fixture)).toEqual(['No output yet.']);
    terminal.setActiveChannel('run');
    expect(shown(fixture)).toEqual(['Run started.']);

    // Other tabs filling the console push the shown tab's oldest line out at the cap; that too waits for the frame.
    terminal.append('run', 'success', 'Run completed.');
    expect(shown(fixture)).toEqual(['Run started.']);
    await nextFrame();
    expect(shown(fixture)).toEqual(['Run started.', 'Run completed.']);
    for (let i = 1; i < TERMINAL_MAX_ENTRIES; i++) terminal.append('agents', 'info', `Writer: line ${i}`);
    expect(shown(fixture)).toEqual(['Run started.', 'Run completed.']);
    await nextFrame();
    expect(shown(fixture)).toEqual(['Run completed.']);
  });
});
