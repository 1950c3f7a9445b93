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
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { RunService, TerminalService } from '../../engine';
import { NOT_AVAILABLE, PanelLayoutService, SettingsDialogService, ThemeService, ToastService } from '../../frame';
import { SettingsService } from '../../settings';
import { CONNECTION_REJECTED_TITLE, NODE_DRAG_MIME, type NodePosition, type WorkflowNode } from '../../workflow';
import { CanvasEngine } from '../canvas-engine';
import { CanvasStateService } from '../canvas-state.service';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { ExtractService } from '../extract.service';
import { NodeDragService } from '../node-drag.service';
import type { Point } from '../renderer';
import { buildCanvasScene, type SceneNode } from '../scene';
import { SelectionService } from '../selection.service';
import { resolveCanvasTheme } from '../theme';
import type { Rect } from '../viewport';
import { AskUserOverlay } from '../overlays/ask-user-overlay.component';
import { CapabilityFindingOverlay } from '../overlays/capability-finding-overlay.component';
import { McpWarningOverlay } from '../overlays/mcp-warning-overlay.component';
import { ThinkingOverlay } from '../overlays/thinking-overlay.component';
import {
  errorFindingNodes,
  findingsOverlays,
  mcpWarningOverlays,
  mcpWarningText,
  questionOverlays,
  thinkingOverlays,
} from '../overlays/overlays.logic';
import { CANVAS_MCP_OAUTH, CANVAS_NODE_FINDINGS, canvasRunView } from './canvas-inputs';
import {
  BOX_SELECT_HINT,
  MINIMAP_HEIGHT,
  MINIMAP_WIDTH,
  PAN_CLICK_THRESHOLD_PX,
  PORT_DROP_RADIUS,
  PORT_PRESS_RADIUS,
  WIRE_PRESS_TOLERANCE,
  boxHintPlacement,
  canvasMenuItems,
  clickAddPoint,
  editorTabFor,
  finishRetarget,
  finishWire,
  isEditingTarget,
  minimapPlacement,
  visibleInset,
  wheelZoomFactor,
  type FrameLayout,
  type MenuItem,
} from './graph-canvas.logic';

const ICON_FONT = 'tabler-icons';

/** The gesture in progress between a press and its release. */
type Gesture =
  | { kind: 'wire'; from: string; anchor: Point }
  | { kind: 'retarget'; connectionId: string; source: string; anchor: Point }
  | { kind: 'box'; start: Point }
  | { kind: 'drag'; start: Point; origins: Map<string, NodePosition>; latest: Map<string, NodePosition> }
  | { kind: 'pan'; startX: number; startY: number; lastX: number; lastY: number; moved: boolean };

/** The workflow editor surface: one engine on one canvas, with the minimap, hints, menu and overlays. */
@Component({
  selector: 'app-graph-canvas',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, ThinkingOverlay, McpWarningOverlay, CapabilityFindingOverlay, AskUserOverlay],
  templateUrl: './graph-canvas.component.html',
  styleUrl: './graph-canvas.component.css',
})
export class GraphCanvas {
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly zone = inject(NgZone);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  readonly selection = inject(SelectionService);
  readonly canvasState = inject(CanvasStateService);
  private readonly nodeDrag = inject(NodeDragService);
  private readonly settings = inject(SettingsService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly panels = inject(PanelLayoutService);
  private readonly terminal = inject(TerminalService);
  private readonly theme = inject(ThemeService);
  private readonly toast = inject(ToastService);
  private readonly extract = inject(ExtractService);
  private readonly run = canvasRunView(inject(RunService));
  private readonly findings = inject(CANVAS_NODE_FINDINGS);
  private readonly oauth = inject(CANVAS_MCP_OAUTH);

  /** The engine; public for tests and the benchmark page. */
  readonly engine = new CanvasEngine();
  private readonly canvasRef = viewChild.required<ElementRef<HTMLCanvasElement>>('surface');
  private readonly minimapRef = viewChild<ElementRef<HTMLCanvasElement>>('minimap');
  private readonly menuRef = viewChild<ElementRef<HTMLElement>>('menuEl');
  private readonly ready = signal(false);

  private colorProbe: HTMLElement | null = null;
  private iconProbe: HTMLElement | null = null;
  private readonly colorCache = new Map<string, string>();
  private readonly iconCache = new Map<string, { glyph: string; font: string }>();
  private sceneCache = new WeakMap<WorkflowNode, SceneNode>();
  private themeKey: unknown = null;

  private gesture: Gesture | null = null;
  private lastPointer: { x: number; y: number } | null = null;
  private contextPoint: Point | null = null;
  private minimapDragging = false;
  private handledAddNonce: number | null;
  private readonly teardown: (() => void)[] = [];

  readonly shiftHeld = signal(false);
  readonly boxHint = BOX_SELECT_HINT;
  readonly menu = signal<{ x: number; y: number; nodeId: string | null } | null>(null);
  /** Sub-menus open to the left when the right has no room for two more columns. */
  readonly submenusLeft = computed(() => {
    const m = this.menu();
    return m !== null && typeof window !== 'undefined' && m.x + 3 * 220 > window.innerWidth;
  });
  readonly openSubmenus = signal<readonly string[]>([]);
  /** Advanced after frames while overlays exist, so they follow the viewport. */
  private readonly overlayTick = signal(0);

  readonly frameLayout = computed<FrameLayout>(() => ({
    leftWidth: this.panels.leftWidth(),
    // A side without shown tabs takes no room either.
    leftCollapsed: this.panels.collapsedLeft() || this.panels.leftTabs().length === 0,
    rightWidth: this.panels.rightWidth(),
    rightCollapsed: this.panels.collapsedRight() || this.panels.rightTabs().length === 0,
    consoleHeight: this.terminal.height(),
    consoleCollapsed: this.terminal.collapsed(),
  }));
  readonly minimapStyle = computed(() => minimapPlacement(this.canvasState.minimapAnchor(), this.frameLayout()));
  readonly hintStyle = computed(() => boxHintPlacement(this.frameLayout()));
  readonly minimapWidth = MINIMAP_WIDTH;
  readonly minimapHeight = MINIMAP_HEIGHT;

  readonly menuItems = computed<MenuItem[]>(() => {
    const m = this.menu();
    if (!m) return [];
    return canvasMenuItems({
      nodeId: m.nodeId,
      readOnly: this.store.activeReadOnly(),
      hasBreakpoint: m.nodeId !== null && this.run.breakpoints().has(m.nodeId),
      breakpointsAvailable: this.run.toggleBreakpoint !== null,
      unavailableTitle: NOT_AVAILABLE,
    });
  });

  private readonly mcpContext = computed(() => {
    this.oauth.connectionCounter();
    return { secretFlags: this.settings.mcpSecretsConfigured(), isOauthConnected: (id: string) => this.oauth.isConnected(id) };
  });
  /** Warning texts per tool-server node (independent of the viewport). */
  private readonly warningNodeIds = computed(() => {
    const ctx = this.mcpContext();
    const nodes = this.store.graph().nodes.filter((n) => n.kind === 'mcp-tool');
    return new Set(nodes.filter((n) => mcpWarningText(n, ctx) !== null).map((n) => n.id));
  });

  readonly overlays = computed(() => {
    this.overlayTick();
    this.store.graph();
    const view = this.engine.viewport;
    const bounds = (id: string) => this.engine.nodeWorldBounds(id);
    const thinking = this.run.nodeThinking();
    const nodes = this.store.graph().nodes.filter((n) => n.kind === 'mcp-tool');
    return {
      thinking: thinkingOverlays(thinking, bounds, view),
      warnings: mcpWarningOverlays(nodes, this.mcpContext(), bounds, view),
      findings: findingsOverlays(this.findings(), bounds, view),
      questions: questionOverlays(this.run.pendingQuestions(), thinking, this.run.questionDrafts(), bounds, view),
    };
  });
  private hasOverlays(): boolean {
    return (
      this.run.nodeThinking().size > 0 ||
      this.run.pendingQuestions().length > 0 ||
      this.warningNodeIds().size > 0 ||
      this.findings().some((f) => !!f.nodeId)
    );
  }

  constructor() {
    this.handledAddNonce = this.nodeDrag.addRequest()?.nonce ?? null;
    this.engine.onScaleChange = (sc) => this.zone.run(() => this.canvasState.zoomScale.set(Math.round(sc * 100)));
    this.engine.onAfterDraw = () => {
      this.drawMinimap();
      if (untracked(() => this.hasOverlays())) this.zone.run(() => this.overlayTick.update((t) => t + 1));
    };

    afterNextRender(() => this.start());
    inject(DestroyRef).onDestroy(() => this.stop());

    // Scene rebuild on every graph, theme mode or palette change.
    effect(() => {
      if (!this.ready()) return;
      const graph = this.store.graph();
      const key = [this.theme.mode(), this.theme.palette()];
      untracked(() => {
        this.colorCache.clear();
        this.iconCache.clear();
        if (this.themeKey === null || key[0] !== (this.themeKey as unknown[])[0] || key[1] !== (this.themeKey as unknown[])[1]) {
          this.sceneCache = new WeakMap();
          this.themeKey = key;
        }
        this.engine.setTheme(resolveCanvasTheme((e) => this.resolveColor(e)));
        const scene = buildCanvasScene(graph, (e) => this.resolveColor(e), (i) => this.resolveIcon(i), this.sceneCache);
        this.engine.setScene(scene.nodes, scene.edges);
      });
    });
    effect(() => this.engine.setSelection(this.selection.selectedNodeIds()));
    effect(() => this.engine.setSelectedConnections(this.selection.selectedConnectionIds()));
    effect(() => this.engine.setNodeStates(this.run.nodeStates()));
    effect(() => this.engine.setActiveEdges(this.run.activeEdges()));
    effect(() => this.engine.setEdgeLabels(this.run.edgeLabels()));
    effect(() => this.engine.setBreakpoints(this.run.breakpoints()));
    effect(() => this.engine.setWarningNodes(this.warningNodeIds()));
    effect(() => this.engine.setCapabilityErrorNodes(errorFindingNodes(this.findings())));
    effect(() => this.engine.setGridVisible(this.canvasState.gridVisible()));
    effect(() => this.engine.setGridSpacing(this.settings.gridSnapSize()));
    effect(() => {
      const request = this.nodeDrag.addRequest();
      if (!request || !this.ready() || request.nonce === this.handledAddNonce) return;
      this.handledAddNonce = request.nonce;
      untracked(() => this.addAt(request.entryId, clickAddPoint(this.viewCentre(), request.nonce)));
    });
    // The menu lives on the page's body, so the side panels' layer never covers it.
    effect(() => {
      const el = this.menuRef()?.nativeElement;
      if (el && el.parentElement !== document.body) document.body.appendChild(el);
    });
    // Minimap: redraw when shown or moved.
    effect(() => {
      this.minimapRef();
      this.minimapStyle();
      if (this.canvasState.minimapVisible()) queueMicrotask(() => this.drawMinimap());
    });
    // Secret flags of tool-server nodes: asked again when their set-up or the sign-in state changes.
    let lastFlagsKey = '';
    effect(() => {
      const counter = this.oauth.connectionCounter();
      const servers = this.store.graph().nodes.filter((n) => n.kind === 'mcp-tool');
      const key = counter + '|' + servers.map((n) => `${n.id}/${String(n.data['presetId'] ?? '')}/${String(n.data['envKeys'] ?? '')}/${String(n.data['authMode'] ?? '')}`).join(',');
      if (key === lastFlagsKey) return;
      lastFlagsKey = key;
      untracked(() => {
        for (const node of servers) {
          const envKeys = Array.isArray(node.data['envKeys']) ? node.data['envKeys'].filter((k): k is string => typeof k === 'string') : [];
          if (envKeys.length > 0) {
            void this.settings.refreshMcpSecretFlags(node.id, envKeys);
            const presetId = node.data['presetId'];
            if (typeof presetId === 'string' && presetId !== '') void this.settings.refreshPresetSecretFlags(presetId, envKeys);
          }
          if (node.data['authMode'] === 'oauth') this.oauth.refresh(node.id);
        }
      });
    });
  }

  private start(): void {
    const canvas = this.canvasRef().nativeElement;
    const hostEl = this.host.nativeElement;
    this.colorProbe = document.createElement('span');
    this.iconProbe = document.createElement('i');
    for (const probe of [this.colorProbe, this.iconProbe]) {
      probe.setAttribute('aria-hidden', 'true');
      probe.style.cssText = 'position:absolute;visibility:hidden;pointer-events:none;left:-9999px;top:-9999px';
      hostEl.appendChild(probe);
    }
    this.engine.attach(canvas);
    this.engine.setSelection(this.selection.selectedNodeIds());
    this.zone.runOutsideAngular(() => {
      this.listen(canvas, 'wheel', (e) => this.onWheel(e as WheelEvent), { passive: false });
      this.listen(canvas, 'pointerdown', (e) => this.onPointerDown(e as PointerEvent));
      this.listen(canvas, 'pointerleave', () => this.onPointerLeave());
      this.listen(window, 'pointermove', (e) => this.onPointerMove(e as PointerEvent));
      this.listen(window, 'pointerup', (e) => this.onPointerUp(e as PointerEvent));
      this.listen(window, 'keydown', (e) => this.onKeyDown(e as KeyboardEvent));
      this.listen(window, 'keyup', (e) => this.onKeyUp(e as KeyboardEvent));
      this.listen(window, 'blur', () => this.zone.run(() => this.shiftHeld.set(false)));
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
    this.ready.set(true);
    // The scene effect runs before the first frame; the viewport is restored after it.
    queueMicrotask(() => {
      const saved = this.canvasState.getCanvasTransform(this.viewportKey());
      if (saved) this.engine.setTransform(saved.sc, saved.ox, saved.oy);
      else this.fit();
    });
  }

  private stop(): void {
    if (this.ready()) this.canvasState.saveCanvasTransform(this.viewportKey(), this.engine.viewport);
    for (const off of this.teardown.splice(0)) off();
    this.engine.detach();
    this.colorProbe?.remove();
    this.menuRef()?.nativeElement.remove();
    this.iconProbe?.remove();
  }

  private listen(target: EventTarget, type: string, handler: (e: Event) => void, options?: AddEventListenerOptions): void {
    target.addEventListener(type, handler, options);
    this.teardown.push(() => target.removeEventListener(type, handler, options));
  }

  private viewportKey(): string {
    return this.store.activeDocId() ?? 'workflow';
  }

  private fit(): void {
    this.engine.fit(0.9, visibleInset(untracked(() => this.frameLayout())));
  }

  private resolveColor(expression: string): string {
    const cached = this.colorCache.get(expression);
    if (cached !== undefined) return cached;
    let value = '';
    if (this.colorProbe) {
      this.colorProbe.style.color = '';
      this.colorProbe.style.color = expression;
      value = this.colorProbe.style.color ? getComputedStyle(this.colorProbe).color : '';
    }
    this.colorCache.set(expression, value);
    return value;
  }

  private resolveIcon(iconClass: string): { glyph: string; font: string } {
    const cached = this.iconCache.get(iconClass);
    if (cached) return cached;
    let result = { glyph: '', font: ICON_FONT };
    if (this.iconProbe) {
      this.iconProbe.className = iconClass;
      const before = getComputedStyle(this.iconProbe, '::before');
      const content = before.content;
      const glyph = content && content !== 'none' && content !== 'normal' ? content.replace(/^["']|["']$/g, '') : '';
      result = { glyph, font: before.fontFamily || ICON_FONT };
    }
    this.iconCache.set(iconClass, result);
    return result;
  }

  private viewCentre(): Point {
    const r = this.canvasRef().nativeElement.getBoundingClientRect();
    return this.engine.screenToWorld(r.left + r.width / 2, r.top + r.height / 2);
  }

  private addAt(entryId: string, point: Point): void {
    const position = this.canvasState.gridSnap() ? this.canvasState.snapPosition(point) : { x: point.x, y: point.y };
    const node = this.store.addNodeFromCatalog(entryId, position);
    if (node) this.selection.selectNode(node.id);
  }

  // ---- wheel and pointer ------------------------------------------------------------------------------------

  private onWheel(e: WheelEvent): void {
    e.preventDefault();
    this.engine.zoomAt(e.clientX, e.clientY, wheelZoomFactor(e.deltaY, this.settings.zoomSensitivity()));
  }

  private setCursor(cursor: string): void {
    const canvas = this.canvasRef().nativeElement;
    if (canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
  }

  private onPointerDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    this.closeMenu();
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const sc = this.engine.scale;
    const port = this.engine.hitTestPort(p.x, p.y, PORT_PRESS_RADIUS / sc);
    if (port && port.port.side === 'out') {
      const anchor = { x: port.x, y: port.y };
      this.gesture = { kind: 'wire', from: port.port.id, anchor };
      this.engine.setPendingWire(anchor, p);
      return;
    }
    if (port && port.port.side === 'in') {
      const wire = this.store.graph().connections.find((c) => c.inputId === port.port.id);
      const anchor = wire ? this.engine.portPosition(wire.outputId) : null;
      if (wire && anchor) {
        this.gesture = { kind: 'retarget', connectionId: wire.id, source: wire.outputId, anchor };
        this.engine.setPendingWire(anchor, p);
        this.setCursor('crosshair');
        return;
      }
    }
    const node = this.engine.hitTestNode(p.x, p.y);
    if (node) {
      this.zone.run(() => {
        if (!this.selection.selectedNodeIds().has(node.id)) this.selection.selectNode(node.id, e.shiftKey);
      });
      const ids = new Set(this.selection.selectedNodeIds());
      ids.add(node.id);
      const origins = new Map<string, NodePosition>();
      for (const n of this.engine.nodes) if (ids.has(n.id)) origins.set(n.id, { x: n.x, y: n.y });
      this.gesture = { kind: 'drag', start: p, origins, latest: new Map() };
      return;
    }
    const edge = this.engine.hitTestEdge(p.x, p.y, WIRE_PRESS_TOLERANCE / sc);
    if (edge) {
      this.zone.run(() => this.selection.selectConnection(edge.id));
      return;
    }
    if (e.shiftKey) {
      this.gesture = { kind: 'box', start: p };
      this.engine.setSelectionRect({ minX: p.x, minY: p.y, maxX: p.x, maxY: p.y });
      return;
    }
    this.gesture = { kind: 'pan', startX: e.clientX, startY: e.clientY, lastX: e.clientX, lastY: e.clientY, moved: false };
    this.setCursor('grabbing');
  }

  private onPointerMove(e: PointerEvent): void {
    this.lastPointer = { x: e.clientX, y: e.clientY };
    if (this.minimapDragging) return;
    const canvas = this.canvasRef().nativeElement;
    const rect = canvas.getBoundingClientRect();
    const sx = e.clientX - rect.left;
    const sy = e.clientY - rect.top;
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const g = this.gesture;
    if (g?.kind === 'wire' || g?.kind === 'retarget') {
      this.engine.setPendingWire(g.anchor, p);
    } else if (g?.kind === 'box') {
      const r = boxOf(g.start, p);
      this.engine.setSelectionRect(r);
      this.engine.setSelection(new Set(this.engine.nodesInRect(r.minX, r.minY, r.maxX, r.maxY)));
    } else if (g?.kind === 'drag') {
      const dx = p.x - g.start.x;
      const dy = p.y - g.start.y;
      for (const [id, o] of g.origins) {
        const next = { x: o.x + dx, y: o.y + dy };
        g.latest.set(id, next);
        this.engine.moveNode(id, next.x, next.y);
      }
    } else if (g?.kind === 'pan') {
      this.engine.panBy(e.clientX - g.lastX, e.clientY - g.lastY);
      g.lastX = e.clientX;
      g.lastY = e.clientY;
      if (Math.hypot(e.clientX - g.startX, e.clientY - g.startY) >= PAN_CLICK_THRESHOLD_PX) g.moved = true;
    } else if (e.target === canvas) {
      this.hover(p);
    }
    const over = e.target === canvas || g !== null;
    if (over) {
      const style = this.host.nativeElement.style;
      style.setProperty('--x', `${sx}px`);
      style.setProperty('--y', `${sy}px`);
      style.setProperty('--spotlight-opacity', '1');
      style.setProperty('--spotlight-node-dim', this.engine.hitTestNode(p.x, p.y) ? '0' : '1');
      this.engine.setCursor(sx, sy);
    }
  }

  private hover(p: Point): void {
    const sc = this.engine.scale;
    const port = this.engine.hitTestPort(p.x, p.y, PORT_PRESS_RADIUS / sc);
    if (port?.port.side === 'out') {
      this.setCursor('crosshair');
      this.engine.setHoveredEdge(null);
      return;
    }
    const edge = this.engine.hitTestEdge(p.x, p.y, WIRE_PRESS_TOLERANCE / sc);
    if (port?.port.side === 'in' && edge) {
      this.setCursor('crosshair');
      this.engine.setHoveredEdge(edge.id);
      return;
    }
    if (edge) {
      this.setCursor('default');
      this.engine.setHoveredEdge(edge.id);
      return;
    }
    this.engine.setHoveredEdge(null);
    this.setCursor(this.engine.hitTestNode(p.x, p.y) ? 'move' : 'grab');
  }

  private onPointerLeave(): void {
    this.host.nativeElement.style.setProperty('--spotlight-opacity', '0');
    this.engine.setCursor(null);
    this.engine.setHoveredEdge(null);
  }

  private onPointerUp(e: PointerEvent): void {
    const g = this.gesture;
    this.gesture = null;
    if (!g) return;
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const target = this.engine.hitTestPort(p.x, p.y, PORT_DROP_RADIUS / this.engine.scale);
    this.zone.run(() => {
      switch (g.kind) {
        case 'wire': {
          this.engine.setPendingWire(null);
          const outcome = finishWire(this.store.graph(), g.from, target?.port.id ?? null);
          if (outcome.kind === 'reject') this.toast.warning(CONNECTION_REJECTED_TITLE, outcome.message);
          else if (outcome.kind === 'add') this.store.addConnection(outcome.outputId, outcome.inputId);
          break;
        }
        case 'retarget': {
          this.engine.setPendingWire(null);
          const outcome = finishRetarget(this.store.graph(), g.connectionId, g.source, target ? { id: target.port.id, side: target.port.side } : null);
          if (outcome.kind === 'reject') this.toast.warning(CONNECTION_REJECTED_TITLE, outcome.message);
          else if (outcome.kind === 'replace') this.store.replaceGraph(outcome.graph);
          this.hover(p);
          break;
        }
        case 'box': {
          const r = boxOf(g.start, p);
          this.engine.setSelectionRect(null);
          this.selection.setNodes(this.engine.nodesInRect(r.minX, r.minY, r.maxX, r.maxY));
          this.engine.setSelection(this.selection.selectedNodeIds());
          break;
        }
        case 'drag': {
          if (g.latest.size === 0) break;
          const snap = this.canvasState.gridSnap();
          const positions = new Map<string, NodePosition>();
          for (const [id, pos] of g.latest) positions.set(id, snap ? this.canvasState.snapPosition(pos) : pos);
          this.selection.moveNodes(positions);
          // A move the store refused (read-only) or that snapped back leaves the boxes where the graph has them.
          for (const n of this.store.graph().nodes) if (positions.has(n.id)) this.engine.moveNode(n.id, n.position.x, n.position.y);
          break;
        }
        case 'pan':
          this.setCursor('grab');
          if (!g.moved) this.selection.clear();
          break;
      }
    });
  }

  // ---- keys -----------------------------------------------------------------------------------------------------

  private onKeyDown(e: KeyboardEvent): void {
    if (e.key === 'Shift') {
      if (!this.shiftHeld()) this.zone.run(() => this.shiftHeld.set(true));
      return;
    }
    if (e.key === 'Escape' && this.menu()) {
      this.zone.run(() => this.closeMenu());
      return;
    }
    if (e.key !== 'Delete' && e.key !== 'Backspace') return;
    if (isEditingTarget(e.target as HTMLElement | null) || isEditingTarget(document.activeElement as HTMLElement | null)) return;
    const nodes = this.selection.selectedNodeIds();
    const connections = this.selection.selectedConnectionIds();
    if (nodes.size === 0 && connections.size === 0) return;
    e.preventDefault();
    this.zone.run(() => this.deleteSelection());
  }

  private onKeyUp(e: KeyboardEvent): void {
    if (e.key === 'Shift') this.zone.run(() => this.shiftHeld.set(false));
  }

  /** Connections when connections are selected, else the selected nodes with their wires. */
  deleteSelection(): void {
    const connections = this.selection.selectedConnectionIds();
    if (connections.size > 0) {
      for (const id of connections) this.store.removeConnection(id);
    } else {
      for (const id of this.selection.selectedNodeIds()) {
        this.store.removeNode(id);
        this.run.clearThinking(id);
      }
    }
    this.selection.clear();
  }

  // ---- double click, context menu, drop -----------------------------------------------------------------------

  onDoubleClick(e: MouseEvent): void {
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const hit = this.engine.hitTestNode(p.x, p.y);
    const node = hit ? this.store.graph().nodes.find((n) => n.id === hit.id) : undefined;
    if (!node) return;
    this.selection.selectNode(node.id);
    this.panels.reveal(editorTabFor(node.kind));
  }

  onContextMenu(e: MouseEvent): void {
    e.preventDefault();
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    this.contextPoint = p;
    const node = this.engine.hitTestNode(p.x, p.y);
    this.openSubmenus.set([]);
    this.menu.set({ x: e.clientX, y: e.clientY, nodeId: node?.id ?? null });
  }

  closeMenu(): void {
    if (this.menu()) this.menu.set(null);
    if (this.openSubmenus().length) this.openSubmenus.set([]);
  }

  /** Opens the sub-menu of `item` at `depth`, closing deeper ones. */
  openSubmenu(item: MenuItem, depth: number): void {
    if (item.disabled || !item.items) {
      this.openSubmenus.set(this.openSubmenus().slice(0, depth));
      return;
    }
    this.openSubmenus.set([...this.openSubmenus().slice(0, depth), item.id]);
  }

  chooseMenuItem(item: MenuItem, depth: number): void {
    if (item.disabled || item.separator) return;
    if (item.items) {
      this.openSubmenu(item, depth);
      return;
    }
    const nodeId = this.menu()?.nodeId ?? null;
    const point = this.contextPoint ?? this.viewCentre();
    this.closeMenu();
    if (item.entryId) {
      this.addAt(item.entryId, point);
      return;
    }
    switch (item.id) {
      case 'breakpoint':
        if (nodeId) this.run.toggleBreakpoint?.(nodeId);
        break;
      case 'extract':
        if (nodeId) void this.extract.extractFrom(nodeId);
        break;
      case 'delete':
        if (nodeId) {
          this.store.removeNode(nodeId);
          this.selection.clear();
        }
        break;
      case 'arrange':
        this.selection.arrangeNodes();
        break;
    }
  }

  private onDocumentPointerDown(e: PointerEvent): void {
    if (!this.menu()) return;
    const menu = this.menuRef()?.nativeElement;
    if (menu && e.target instanceof Node && menu.contains(e.target)) return;
    this.zone.run(() => this.closeMenu());
  }

  private acceptsDrag(e: DragEvent): boolean {
    return this.nodeDrag.activeId() !== null || (e.dataTransfer?.types ?? []).includes(NODE_DRAG_MIME);
  }

  onDragOver(e: DragEvent): void {
    if (!this.acceptsDrag(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  }

  onDrop(e: DragEvent): void {
    if (!this.acceptsDrag(e)) return;
    e.preventDefault();
    const entryId = e.dataTransfer?.getData(NODE_DRAG_MIME) || this.nodeDrag.activeId();
    if (entryId) this.addAt(entryId, this.engine.screenToWorld(e.clientX, e.clientY));
    this.nodeDrag.stop();
  }

  // ---- minimap --------------------------------------------------------------------------------------------------

  private drawMinimap(): void {
    const el = this.minimapRef()?.nativeElement;
    if (!el) return;
    const dpr = Math.min(window.devicePixelRatio || 1, 2);
    const w = Math.round(MINIMAP_WIDTH * dpr);
    const h = Math.round(MINIMAP_HEIGHT * dpr);
    if (el.width !== w) el.width = w;
    if (el.height !== h) el.height = h;
    const ctx = el.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    this.engine.drawMinimap(ctx, MINIMAP_WIDTH, MINIMAP_HEIGHT);
  }

  onMinimapDown(e: PointerEvent): void {
    e.stopPropagation();
    const el = e.currentTarget as HTMLCanvasElement;
    el.setPointerCapture?.(e.pointerId);
    this.minimapDragging = true;
    this.navigateMinimap(e, el);
  }

  onMinimapMove(e: PointerEvent): void {
    if (this.minimapDragging) this.navigateMinimap(e, e.currentTarget as HTMLCanvasElement);
  }

  onMinimapUp(e: PointerEvent): void {
    this.minimapDragging = false;
    (e.currentTarget as HTMLCanvasElement).releasePointerCapture?.(e.pointerId);
  }

  private navigateMinimap(e: PointerEvent, el: HTMLCanvasElement): void {
    const r = el.getBoundingClientRect();
    this.engine.navigateFromMinimap(e.clientX - r.left, e.clientY - r.top, MINIMAP_WIDTH, MINIMAP_HEIGHT);
  }

  // ---- overlay actions ------------------------------------------------------------------------------------------

  openIntegrations(presetId: string | null): void {
    this.settingsDialog.open('integrations', presetId ? 'integration-' + presetId : undefined);
  }

  setQuestionDraft(requestId: string, draft: string): void {
    this.run.setQuestionDraft(requestId, draft);
  }

  answerQuestion(requestId: string, answer: string): void {
    this.run.resolveQuestion(requestId, answer);
  }
}

function boxOf(a: Point, b: Point): Rect {
  return { minX: Math.min(a.x, b.x), minY: Math.min(a.y, b.y), maxX: Math.max(a.x, b.x), maxY: Math.max(a.y, b.y) };
}
