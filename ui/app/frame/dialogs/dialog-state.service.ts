import { Injectable, InjectionToken, computed, inject, makeEnvironmentProviders, signal, type EnvironmentProviders } from '@angular/core';
import { PreferenceStore } from '../../shell';

/** The settings window: visible, the page shown and an element to reveal. */
@Injectable({ providedIn: 'root' })
export class SettingsDialogService {
  readonly visible = signal(false);
  readonly activePageId = signal('general');
  readonly anchorId = signal<string | null>(null);

  /** Without a page id the page last shown stays. */
  open(pageId?: string, anchorId?: string): void {
    if (pageId) this.activePageId.set(pageId);
    this.anchorId.set(anchorId ?? null);
    this.visible.set(true);
  }

  close(): void {
    this.visible.set(false);
    this.anchorId.set(null);
  }
}

/** The deploy and publish dialog of the active workflow. */
@Injectable({ providedIn: 'root' })
export class CloudDialogService {
  readonly visible = signal(false);
  open(): void {
    this.visible.set(true);
  }
  close(): void {
    this.visible.set(false);
  }
}

export type BuilderMode = 'plan' | 'agent';
const isBuilderMode = (v: unknown): v is BuilderMode => v === 'plan' || v === 'agent';

/** The command palette and its builder mode (the one piece of dialog state that survives a restart). */
@Injectable({ providedIn: 'root' })
export class CommandPaletteService {
  private readonly preferences = inject(PreferenceStore);
  readonly visible = signal(false);
  readonly mode = signal<BuilderMode>(this.preferences.load<BuilderMode>('builderMode', 'plan', isBuilderMode));

  open(): void {
    this.visible.set(true);
  }
  close(): void {
    this.visible.set(false);
  }
  toggle(): void {
    this.visible.update((v) => !v);
  }
  setMode(mode: BuilderMode): void {
    if (!isBuilderMode(mode)) return;
    this.mode.set(mode);
    this.preferences.save('builderMode', mode);
  }
}

/** The version history of one saved workflow. */
@Injectable({ providedIn: 'root' })
export class VersionHistoryDialogService {
  readonly visible = signal(false);
  readonly workflowId = signal<string | null>(null);

  open(workflowId: string): void {
    this.workflowId.set(workflowId);
    this.visible.set(true);
  }

  close(): void {
    this.visible.set(false);
    this.workflowId.set(null);
  }
}

export const EXPANDABLE_PANEL_IDS = ['prompt', 'properties', 'evals', 'usage'] as const;
export type ExpandablePanelId = (typeof EXPANDABLE_PANEL_IDS)[number];

export function isPanelId(value: unknown): value is ExpandablePanelId {
  return typeof value === 'string' && (EXPANDABLE_PANEL_IDS as readonly string[]).includes(value);
}

const EXPANDED_VIEWS = new InjectionToken<readonly string[]>('EXPANDED_VIEWS');

/** Declares that a feature draws the expanded view of this side panel, so Expand Active Panel may open it. */
export function provideExpandedView(panelId: ExpandablePanelId): EnvironmentProviders {
  return makeEnvironmentProviders([{ provide: EXPANDED_VIEWS, multi: true, useValue: panelId }]);
}

/** Which side panel, if any, is expanded into the near-full-window view (at most one). */
@Injectable({ providedIn: 'root' })
export class PanelExpandService {
  private readonly views = new Set(inject(EXPANDED_VIEWS, { optional: true }) ?? []);
  private readonly state = signal<ExpandablePanelId | null>(null);
  readonly expanded = this.state.asReadonly();
  readonly anyOpen = computed(() => this.state() !== null);

  isOpen(id: string): boolean {
    return this.state() === id;
  }

  /** Whether a feature draws this panel's expanded view. */
  hasView(id: string): boolean {
    return this.views.has(id);
  }

  open(id: string): void {
    if (isPanelId(id)) this.state.set(id);
  }

  close(): void {
    this.state.set(null);
  }

  toggle(id: string): void {
    if (this.isOpen(id)) this.close();
    else this.open(id);
  }
}
