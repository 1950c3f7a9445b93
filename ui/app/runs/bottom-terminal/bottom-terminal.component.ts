import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  Pipe,
  type PipeTransform,
  afterRenderEffect,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { PanelLayoutService } from '../../frame';
import { frameTask } from '../frame-task';
import { TERMINAL_CHANNELS, TerminalService, type TerminalChannel } from '../terminal.service';
import { clockTime, copyText, dockOffsets } from './terminal-view.logic';

const COPIED_MS = 1500;

/** A line's time, worked out once per line rather than on every check of the view. */
@Pipe({ name: 'clockTime' })
export class ClockTimePipe implements PipeTransform {
  readonly transform = clockTime;
}

/** The console docked at the bottom of the workspace: the run's lines in four tabs. */
@Component({
  selector: 'app-bottom-terminal',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ClockTimePipe],
  templateUrl: './bottom-terminal.component.html',
  styleUrl: './bottom-terminal.component.css',
})
export class BottomTerminal {
  readonly terminal = inject(TerminalService);
  private readonly panels = inject(PanelLayoutService);
  private readonly body = viewChild<ElementRef<HTMLElement>>('body');

  readonly channels = TERMINAL_CHANNELS;
  readonly copied = signal(false);
  readonly offsets = computed(() =>
    dockOffsets(
      { width: this.panels.leftWidth(), open: !this.panels.collapsedLeft() && this.panels.leftTabs().length > 0 },
      { width: this.panels.rightWidth(), open: !this.panels.collapsedRight() && this.panels.rightTabs().length > 0 },
    ),
  );
  readonly shownHeight = computed(() => (this.terminal.collapsed() ? 0 : this.terminal.height()));
  readonly phaseText = computed(() => {
    const phase = this.terminal.phase();
    return phase.charAt(0).toUpperCase() + phase.slice(1).replace('-', ' ');
  });

  private dragFrame = 0;
  private dragY = 0;
  /** The shown tab's lines as last drawn: a run adds lines far more often than frames are painted. */
  readonly lines = signal(this.terminal.activeEntries());
  private readonly draw = frameTask(() => this.lines.set(this.terminal.activeEntries()));

  constructor() {
    // New lines wait for the frame (and so do old ones leaving at the cap); another tab or a cleared one is drawn at once.
    let drawnChannel = this.terminal.activeChannel();
    effect(() => {
      const entries = this.terminal.activeEntries();
      const channel = this.terminal.activeChannel();
      const drawn = untracked(this.lines);
      if (entries === drawn) return;
      if (channel === drawnChannel && entries.length > 0) return this.draw.request();
      drawnChannel = channel;
      this.draw.cancel();
      this.lines.set(entries);
    });
    inject(DestroyRef).onDestroy(() => this.draw.cancel());
    // New lines keep the open console scrolled to the bottom, once they are in place.
    afterRenderEffect({
      write: () => {
        this.lines();
        const el = this.body()?.nativeElement;
        if (el && !this.terminal.collapsed()) el.scrollTop = el.scrollHeight;
      },
    });
  }

  select(channel: TerminalChannel): void {
    this.terminal.setActiveChannel(channel);
    if (this.terminal.collapsed()) this.terminal.open();
  }

  async copy(): Promise<void> {
    const text = copyText(this.terminal.activeEntries());
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Without clipboard access, a selected hidden text area still copies.
      const area = document.createElement('textarea');
      area.value = text;
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    this.copied.set(true);
    setTimeout(() => this.copied.set(false), COPIED_MS);
  }

  startDrag(event: PointerEvent): void {
    const handle = event.currentTarget as HTMLElement;
    handle.setPointerCapture(event.pointerId);
    const startY = event.clientY;
    const startHeight = this.terminal.collapsed() ? 0 : this.terminal.height();
    this.terminal.open();
    const move = (e: PointerEvent) => {
      this.dragY = e.clientY;
      if (this.dragFrame) return;
      this.dragFrame = requestAnimationFrame(() => {
        this.dragFrame = 0;
        this.terminal.setHeight(startHeight + (startY - this.dragY));
      });
    };
    const end = (e: PointerEvent) => {
      handle.releasePointerCapture(e.pointerId);
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
      if (this.dragFrame) cancelAnimationFrame(this.dragFrame);
      this.dragFrame = 0;
      this.terminal.setHeight(startHeight + (startY - e.clientY));
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  }
}
