import { Injectable, effect, inject, untracked } from '@angular/core';
import { ThemeService } from '../../frame';
import type { WorkflowNode } from '../../workflow';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { buildCanvasScene, sameScene, type CanvasScene, type SceneNode } from '../scene';
import { resolveCanvasTheme, type CanvasTheme } from '../theme';
import { CanvasStyleResolver } from './style-resolver.service';
import { CanvasSurface } from './canvas-surface.service';

/** Rebuilds the engine's scene and theme on every graph, theme mode or palette change. */
@Injectable()
export class CanvasSceneSync {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly theme = inject(ThemeService);
  private readonly styles = inject(CanvasStyleResolver);
  private readonly surface = inject(CanvasSurface);
  /** Scene nodes of unchanged graph nodes, kept while the theme stays the same. */
  private sceneCache = new WeakMap<WorkflowNode, SceneNode>();
  private themeKey: readonly unknown[] | null = null;
  /** What the engine was last given: an edit that changes neither (a prompt, say) redraws nothing. */
  private lastTheme: CanvasTheme | null = null;
  private lastScene: CanvasScene | null = null;

  constructor() {
    effect(() => {
      if (!this.surface.ready()) return;
      const graph = this.store.graph();
      const key = [this.theme.mode(), this.theme.palette()];
      untracked(() => {
        // Resolved colours hold until the theme changes: reading them again forces a style pass of the whole
        // page on every edit (each keystroke in a prompt, say).
        if (this.themeKey === null || key[0] !== this.themeKey[0] || key[1] !== this.themeKey[1]) {
          this.styles.clear();
          this.sceneCache = new WeakMap();
          this.themeKey = key;
        }
        const engine = this.surface.engine;
        const theme = resolveCanvasTheme((e) => this.styles.color(e));
        if (!this.lastTheme || (Object.keys(theme) as (keyof CanvasTheme)[]).some((k) => theme[k] !== this.lastTheme![k])) {
          engine.setTheme(theme);
          this.lastTheme = theme;
          this.lastScene = null;
        }
        const scene = buildCanvasScene(
          graph,
          (e) => this.styles.color(e),
          (i) => this.styles.icon(i),
          this.sceneCache,
        );
        if (this.lastScene && sameScene(this.lastScene, scene, engine.movedNodes)) return;
        engine.setScene(scene.nodes, scene.edges);
        this.lastScene = scene;
      });
    });
  }
}
