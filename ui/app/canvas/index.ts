/**
 * Public API of the graph canvas editor: the engine, scene and renderer, selection and canvas state, auto layout,
 * undo/redo, clipboard, extract to sub-workflow, and the store interface the workflow service provides.
 */
export * from './scene';
export * from './theme';
export * from './viewport';
export { SpatialIndex, CELL_SIZE, cellKey, portAnchor, type PortHit } from './spatial-index';
export { drawFrame, drawMinimap, edgeLabelPoint, hasLiveRunVisual, type EdgeLabel, type FrameState, type FrameStats } from './renderer';
export { CanvasEngine, browserEngineHost, type EngineHost } from './canvas-engine';
export * from './graph-edits.logic';
export { CANVAS_DOCUMENT_STORE } from './document-store';
export { layeredLayout, LAYOUT_COLUMN_SPACING, LAYOUT_ROW_SPACING } from './layout.logic';
export { LayoutService } from './layout.service';
export { CanvasStateService, MINIMAP_ANCHORS, snapValue, type MinimapAnchor, type ZoomCommand } from './canvas-state.service';
export { NodeDragService, type AddRequest } from './node-drag.service';
export { SelectionService } from './selection.service';
export { AgentStreamService, type CanvasEditEvent } from './agent-stream.service';
export { HistoryCore, HISTORY_LIMIT, HISTORY_MERGE_MS } from './history.logic';
export { HistoryService, historyClock } from './history.service';
export { copySelection, pasteBuffer, PASTE_OFFSET, type ClipboardBuffer } from './clipboard.logic';
export { ClipboardService } from './clipboard.service';
export { extractSubWorkflow, EXTRACT_TEXTS, type ExtractResult, type ExtractValue } from './extract.logic';
export { ExtractService } from './extract.service';
export { GraphCanvas } from './graph-canvas/graph-canvas.component';
export * from './graph-canvas/graph-canvas.logic';
export {
  CANVAS_CONSOLE_DOCK,
  CANVAS_MCP_OAUTH,
  CANVAS_NODE_FINDINGS,
  CANVAS_RUN_VIEW,
  idleRunView,
  type CanvasConsoleDock,
  type CanvasRunView,
  type McpOauthState,
} from './graph-canvas/canvas-inputs';
export * from './overlays/overlays.logic';
export { ThinkingOverlay } from './overlays/thinking-overlay.component';
export { McpWarningOverlay } from './overlays/mcp-warning-overlay.component';
export { CapabilityFindingOverlay } from './overlays/capability-finding-overlay.component';
export { AskUserOverlay } from './overlays/ask-user-overlay.component';
export * from './palette/palette.logic';
export { AgentsPalette } from './palette/agents-palette.component';
export { PALETTE_ASSIST, type PaletteAssistLoader } from './palette/palette-assist-slot';
export { provideCanvasActions, provideDocumentTabs } from './canvas.actions';
export { provideCanvasPanes } from './canvas.panes';
