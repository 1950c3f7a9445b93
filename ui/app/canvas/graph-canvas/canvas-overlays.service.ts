import { Injectable, NgZone, computed, inject, signal, untracked } from '@angular/core';
import { SettingsDialogService } from '../../frame';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { findingsOverlays, mcpWarningOverlays, questionOverlays, thinkingOverlays } from '../overlays/overlays.logic';
import { CANVAS_NODE_FINDINGS, CANVAS_RUN_VIEW } from './canvas-inputs';
import { CanvasSurface } from './canvas-surface.service';
import { ToolServerWarnings } from './tool-server-warnings.service';

/**
 * The overlays over the nodes (thinking bubbles, tool-server warnings, findings, questions) placed for the current
 * view, and what their buttons do.
 */
@Injectable()
export class CanvasOverlays {
  private readonly zone = inject(NgZone);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly engine = inject(CanvasSurface).engine;
  private readonly run = inject(CANVAS_RUN_VIEW);
  private readonly findings = inject(CANVAS_NODE_FINDINGS);
  private readonly warnings = inject(ToolServerWarnings);
  private readonly settingsDialog = inject(SettingsDialogService);
  /** Advanced after frames while overlays exist, so they follow the viewport. */
  private readonly tick = signal(0);

  readonly placed = computed(() => {
    this.tick();
    this.store.graph();
    const view = this.engine.viewport;
    const bounds = (id: string) => this.engine.nodeWorldBounds(id);
    const thinking = this.run.nodeThinking();
    const nodes = this.store.graph().nodes.filter((n) => n.kind === 'mcp-tool');
    return {
      thinking: thinkingOverlays(thinking, bounds, view),
      warnings: mcpWarningOverlays(nodes, this.warnings.context(), bounds, view),
      findings: findingsOverlays(this.findings(), bounds, view),
      questions: questionOverlays(this.run.pendingQuestions(), thinking, this.run.questionDrafts(), bounds, view),
    };
  });

  /** Called after every drawn frame: the overlays move with the view while there are any. */
  afterFrame(): void {
    if (untracked(() => this.hasOverlays())) this.zone.run(() => this.tick.update((t) => t + 1));
  }

  private hasOverlays(): boolean {
    return (
      this.run.nodeThinking().size > 0 ||
      this.run.pendingQuestions().length > 0 ||
      this.warnings.nodeIds().size > 0 ||
      this.findings().some((f) => !!f.nodeId)
    );
  }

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
