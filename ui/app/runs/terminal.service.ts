import { Injectable, computed, effect, inject, signal } from '@angular/core';
import { PreferenceStore } from '../shell';
import { sameItems } from './run-view.logic';

export type RunPhase =
  'idle' | 'starting' | 'running' | 'paused' | 'waiting-approval' | 'waiting-event' | 'waiting-input' | 'completed' | 'failed' | 'stopped';

export type TerminalChannel = 'run' | 'agents' | 'tools' | 'problems';
export type TerminalLevel = 'info' | 'success' | 'warning' | 'error';

export interface TerminalEntry {
  id: number;
  channel: TerminalChannel;
  level: TerminalLevel;
  message: string;
  timestamp: string;
}

export const TERMINAL_CHANNELS: readonly { id: TerminalChannel; label: string; icon: string }[] = [
  { id: 'run', label: 'Run', icon: 'ti ti-player-play' },
  { id: 'agents', label: 'Agents', icon: 'ti ti-robot' },
  { id: 'tools', label: 'Tools', icon: 'ti ti-tool' },
  { id: 'problems', label: 'Problems', icon: 'ti ti-alert-triangle' },
];

export const TERMINAL_MAX_ENTRIES = 2000;
export const TERMINAL_MIN_HEIGHT = 140;
export const TERMINAL_MAX_HEIGHT = 520;
const ANSI = /\x1b\[[0-9;?]*[ -\/]*[@-~]|\x1b\][^\x07]*(?:\x07|\x1b\\)/g;

const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The console's lines in four tabs, and the run phase the run controller sets. */
@Injectable({ providedIn: 'root' })
export class TerminalService {
  /** The docked console view is built; toolbar entries check this. */
  readonly available: boolean = true;
  private readonly preferences = inject(PreferenceStore);
  private readonly phaseState = signal<RunPhase>('idle');
  private readonly entryList = signal<TerminalEntry[]>([]);
  private readonly channel = signal<TerminalChannel>('run');
  private readonly heightState = signal(this.preferences.load('terminalHeight', 260, isNumber));
  private nextId = 1;

  readonly phase = this.phaseState.asReadonly();
  readonly entries = this.entryList.asReadonly();
  readonly activeChannel = this.channel.asReadonly();
  readonly height = this.heightState.asReadonly();
  readonly collapsed = signal(this.preferences.load('terminalCollapsed', true, isBoolean));
  /** Keeps its array while the shown tab's lines stay the same, so lines for the other tabs re-render nothing. */
  readonly activeEntries = computed(() => this.entryList().filter((e) => e.channel === this.channel()), { equal: sameItems });
  readonly errorCount = computed(() => this.entryList().filter((e) => e.channel === 'problems').length);

  constructor() {
    effect(() => this.preferences.save('terminalCollapsed', this.collapsed()));
    effect(() => this.preferences.save('terminalHeight', this.heightState()));
  }

  /** Adds one line: terminal colour codes removed, the end trimmed; empty text adds nothing. */
  append(channel: TerminalChannel, level: TerminalLevel, text: string): void {
    const message = text.replace(ANSI, '').trimEnd();
    if (message.trim() === '') return;
    const entry: TerminalEntry = { id: this.nextId++, channel, level, message, timestamp: new Date().toISOString() };
    this.entryList.update((list) => {
      const next = [...list, entry];
      return next.length > TERMINAL_MAX_ENTRIES ? next.slice(next.length - TERMINAL_MAX_ENTRIES) : next;
    });
  }

  open(channel?: TerminalChannel): void {
    if (channel) this.channel.set(channel);
    this.collapsed.set(false);
  }

  close(): void {
    this.collapsed.set(true);
  }

  toggle(): void {
    this.collapsed.update((c) => !c);
  }

  clear(channel: TerminalChannel = this.channel()): void {
    this.entryList.update((list) => list.filter((e) => e.channel !== channel));
  }

  clearAll(): void {
    this.entryList.set([]);
  }

  setActiveChannel(channel: TerminalChannel): void {
    this.channel.set(channel);
  }

  setHeight(height: number): void {
    this.heightState.set(Math.min(TERMINAL_MAX_HEIGHT, Math.max(TERMINAL_MIN_HEIGHT, Math.round(height))));
  }

  setPhase(phase: RunPhase): void {
    this.phaseState.set(phase);
  }
}
