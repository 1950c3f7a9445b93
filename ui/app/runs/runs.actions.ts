import { inject, type EnvironmentProviders } from '@angular/core';
import { isBuilt, provideActions, type AnyAppAction } from '../frame';
import { RunService } from './run.service';
import { TerminalService } from './terminal.service';

/** The run controls in the middle of the toolbar, their keys, and the console entry of the View menu. */
export function provideRunActions(): EnvironmentProviders {
  return provideActions((): AnyAppAction[] => {
    const runs = inject(RunService);
    const terminal = inject(TerminalService);

    return [
      {
        id: 'engine.reset',
        label: 'Reset session',
        icon: 'ti ti-refresh',
        enabled: () => runs.canReset(),
        title: () => 'Reset session',
        run: () => runs.reset(),
        placements: [{ place: 'run-controls', group: 10, order: 10 }],
      },
      {
        id: 'engine.runOrStop',
        label: () => (runs.running() ? 'Stop' : 'Run'),
        icon: () => (runs.running() ? 'ti ti-player-stop' : 'ti ti-player-play'),
        tone: () => (runs.running() ? 'danger' : null),
        title: () => (runs.running() ? 'Stop (Shift+F5)' : 'Run (F5)'),
        run: () => (runs.running() ? runs.stop() : runs.start()),
        placements: [{ place: 'run-controls', group: 20, order: 10 }],
      },
      {
        id: 'engine.pauseOrResume',
        label: () => (runs.paused() ? 'Resume' : 'Pause'),
        icon: () => (runs.paused() ? 'ti ti-player-play' : 'ti ti-player-pause'),
        key: 'pauseOrResume',
        enabled: () => runs.running(),
        title: () => (runs.paused() ? 'Resume (F6)' : 'Pause (F6)'),
        run: () => runs.pauseOrResume(),
        placements: [{ place: 'run-controls', group: 20, order: 20 }],
      },
      {
        id: 'engine.step',
        label: 'Step',
        icon: 'ti ti-player-skip-forward',
        key: 'step',
        enabled: () => runs.paused(),
        title: () => 'Step (F10)',
        run: () => runs.step(),
        placements: [{ place: 'run-controls', group: 20, order: 30 }],
      },
      // F5 resumes a paused run and starts one otherwise; Shift+F5 stops.
      {
        id: 'engine.runOrResume',
        label: 'Run',
        key: 'runOrResume',
        run: () => {
          if (runs.paused()) runs.pauseOrResume();
          else if (!runs.running()) runs.start();
        },
      },
      { id: 'engine.stop', label: 'Stop', key: 'stop', run: () => runs.stop() },
      {
        id: 'engine.toggleConsole',
        label: () => (terminal.collapsed() ? 'Show Console' : 'Hide Console'),
        icon: 'ti ti-terminal-2',
        shortcut: 'Ctrl+`',
        key: 'toggleConsole',
        available: isBuilt(terminal),
        run: () => terminal.toggle(),
        placements: [{ place: 'view', group: 50, order: 10 }],
      },
    ];
  });
}
