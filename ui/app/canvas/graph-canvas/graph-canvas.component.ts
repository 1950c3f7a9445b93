import { NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  NgZone,
  afterNextRender,
  computed,
  effect,
  inject,
  viewChild,
} from '@angular/core';
import { CanvasStateService } from '../canvas-state.service';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { AskUserOverlay } from '../overlays/ask-user-overlay.component';
import { CapabilityFindingOverlay } from '../overlays/capability-finding-overlay.component';
import { McpWarningOverlay } from '../overlays/mcp-warning-overlay.component';
import { ThinkingOverlay } from '../overlays/thinking-overlay.component';
import { CanvasKeys } from './canvas-keys.service';
import { CanvasOverlays } from './canvas-overlays.service';
import { CanvasSurface } from './canvas-surface.service';
import { CanvasContextMenu } from './context-menu.service';
import { EditorStateSync } from './editor-state-sync.service';
import { FramePlacement } from './frame-placement.service';
import { BOX_SELECT_HINT, MINIMAP_HEIGHT, MINIMAP_WIDTH } from './graph-canvas.logic';
import { MinimapView } from './minimap.service';
import { NodePlacement } from './node-placement.service';
import { PointerInteraction } from './pointer-interaction.service';
import { RunStateSync } from './run-state-sync.service';
import { CanvasSceneSync } from './scene-sync.service';
import { CanvasStyleResolver } from './style-resolver.service';
import { ToolServerWarnings } from './tool-server-warnings.service';

/**
 * The workflow editor surface: one engine on one canvas, with the minimap, hints, menu and overlays. The
 * component hands the page's events and elements to the canvas's services, one per job, which it provides.
 */
@Component({
  selector: 'app-graph-canvas',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, ThinkingOverlay, McpWarningOverlay, CapabilityFindingOverlay, AskUserOverlay],
  providers: [
    CanvasSurface,
    FramePlacement,
    CanvasStyleResolver,
    CanvasSceneSync,
    ToolServerWarnings,
    EditorStateSync,
    RunStateSync,
    CanvasOverlays,
    NodePlacement,
    CanvasContextMenu,
    CanvasKeys,
    MinimapView,
    PointerInteraction,
  ],
  templateUrl: './graph-canvas.component.html',
  styleUrl: './graph-canvas.component.css',
})
export class GraphCanvas {
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly zone = inject(NgZone);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  readonly canvasState = inject(CanvasStateService);
  private readonly surface = inject(CanvasSurface);
  private readonly styles = inject(CanvasStyleResolver);
  readonly placement = inject(FramePlacement);
  /** They keep the engine in step with the editor; made before the palette requests' effect, as it adds to the scene. */
  private readonly engineSync = [inject(CanvasSceneSync), inject(EditorStateSync), inject(RunStateSync)];
  readonly overlays = inject(CanvasOverlays);
  readonly nodes = inject(NodePlacement);
  readonly menu = inject(CanvasContextMenu);
  readonly keys = inject(CanvasKeys);
  readonly minimapView = inject(MinimapView);
  readonly pointer = inject(PointerInteraction);

  /** The engine; public for tests and the benchmark page. */
  readonly engine = this.surface.engine;
  private readonly canvasRef = viewChild.required<ElementRef<HTMLCanvasElement>>('surface');
  private readonly minimapRef = viewChild<ElementRef<HTMLCanvasElement>>('minimap');
  private readonly menuRef = viewChild<ElementRef<HTMLElement>>('menuEl');
  private readonly ready = this.surface.ready;
  private readonly teardown: (() => void)[] = [];

  readonly boxHint = BOX_SELECT_HINT;
  readonly minimapWidth = MINIMAP_WIDTH;
  readonly minimapHeight = MINIMAP_HEIGHT;
  /** Sub-menus open to the left when the right has no room for two more columns. */
  readonly submenusLeft = computed(() => {
    const m = this.menu.shown();
    return m !== null && typeof window !== 'undefined' && m.x + 3 * 220 > window.innerWidth;
  });

  constructor() {
    this.engine.onAfterDraw = () => {
      this.drawMinimap();
      this.overlays.afterFrame();
    };

    afterNextRender(() => this.start());
    inject(DestroyRef).onDestroy(() => this.stop());

    // The menu lives on the page's body, so the side panels' layer never covers it.
    effect(() => {
      const el = this.menuRef()?.nativeElement;
      if (el && el.parentElement !== document.body) document.body.appendChild(el);
    });
    // Minimap: redraw when shown or moved.
    effect(() => {
      this.minimapRef();
      this.placement.minimapStyle();
      if (this.canvasState.minimapVisible()) queueMicrotask(() => this.drawMinimap());
    });
  }

  private start(): void {
    const canvas = this.canvasRef().nativeElement;
    const hostEl = this.host.nativeElement;
    this.styles.attach(hostEl);
    this.surface.attach(canvas, hostEl, this.viewportKey());
    this.zone.runOutsideAngular(() => {
      this.listen(canvas, 'wheel', (e) => this.pointer.wheel(e as WheelEvent), { passive: false });
      this.listen(canvas, 'pointerdown', (e) => this.pointer.down(e as PointerEvent));
      this.listen(canvas, 'pointerleave', () => this.pointer.leave());
      this.listen(window, 'pointermove', (e) => this.pointer.move(e as PointerEvent));
      this.listen(window, 'pointerup', (e) => this.pointer.up(e as PointerEvent));
      this.listen(window, 'keydown', (e) => this.keys.keyDown(e as KeyboardEvent));
      this.listen(window, 'keyup', (e) => this.keys.keyUp(e as KeyboardEvent));
      this.listen(window, 'blur', () => this.keys.windowBlurred());
      this.listen(document, 'pointerdown', (e) => this.onDocumentPointerDown(e as PointerEvent), { capture: true });
    });
    this.teardown.push(
      this.canvasState.attachZoom((command) => {
        if (command === 'in' || command === 'out') {
          const r = canvas.getBoundingClientRect();
          this.engine.zoomAt(r.left + r.width / 2, r.top + r.height / 2, command === 'in' ? 1.2 : 1 / 1.2);
        } else {
          this.fit();
        }
      }),
    );
  }

  private stop(): void {
    this.surface.detach(this.viewportKey());
    for (const off of this.teardown.splice(0)) off();
    this.styles.detach();
    this.menuRef()?.nativeElement.remove();
  }

  private listen(target: EventTarget, type: string, handler: (e: Event) => void, options?: AddEventListenerOptions): void {
    target.addEventListener(type, handler, options);
    this.teardown.push(() => target.removeEventListener(type, handler, options));
  }

  /** The view is remembered per document. */
  private viewportKey(): string {
    return this.store.activeDocId() ?? 'workflow';
  }

  private fit(): void {
    this.surface.fit();
  }

  private drawMinimap(): void {
    this.minimapView.draw(this.minimapRef()?.nativeElement);
  }

  onContextMenu(e: MouseEvent): void {
    e.preventDefault();
    this.menu.openAt(e.clientX, e.clientY);
  }

  /** A press outside the open menu closes it. */
  private onDocumentPointerDown(e: PointerEvent): void {
    if (!this.menu.shown()) return;
    const menu = this.menuRef()?.nativeElement;
    if (menu && e.target instanceof Node && menu.contains(e.target)) return;
    this.zone.run(() => this.menu.close());
  }
}
