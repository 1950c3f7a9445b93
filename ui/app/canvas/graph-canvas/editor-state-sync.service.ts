import { Injectable, effect, inject } from '@angular/core';
import { SettingsService } from '../../settings';
import { AgentStreamService } from '../agent-stream.service';
import { CanvasStateService } from '../canvas-state.service';
import { errorFindingNodes } from '../overlays/overlays.logic';
import { SelectionService } from '../selection.service';
import { CANVAS_NODE_FINDINGS } from './canvas-inputs';
import { CanvasSurface } from './canvas-surface.service';
import { ToolServerWarnings } from './tool-server-warnings.service';

/** Hands the editor's marks to the engine: the selection, the nodes being worked on, the warning and error outlines, and the grid. */
@Injectable()
export class EditorStateSync {
  private readonly engine = inject(CanvasSurface).engine;
  private readonly selection = inject(SelectionService);
  private readonly canvasState = inject(CanvasStateService);
  private readonly settings = inject(SettingsService);
  private readonly findings = inject(CANVAS_NODE_FINDINGS);
  private readonly warnings = inject(ToolServerWarnings);
  private readonly agentStream = inject(AgentStreamService);

  constructor() {
    effect(() => this.engine.setSelection(this.selection.selectedNodeIds()));
    effect(() => this.engine.setSelectedConnections(this.selection.selectedConnectionIds()));
    effect(() => this.engine.setEditing(this.agentStream.editingNodes()));
    effect(() => this.engine.setWarningNodes(this.warnings.nodeIds()));
    effect(() => this.engine.setCapabilityErrorNodes(errorFindingNodes(this.findings())));
    effect(() => this.engine.setGridVisible(this.canvasState.gridVisible()));
    effect(() => this.engine.setGridSpacing(this.settings.gridSnapSize()));
  }
}
