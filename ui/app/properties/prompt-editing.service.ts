import { Injectable, computed, inject } from '@angular/core';
import { SelectionService } from '../canvas';
import { NOT_AVAILABLE } from '../frame';
import { WorkflowService, isAgentNode, type WorkflowNode } from '../workflow';
import { FIELD_GENERATOR } from './field-generator';

/** The agent the prompt views edit (the selected node when it is an agent), its prompt, and AI writing. */
@Injectable({ providedIn: 'root' })
export class PromptEditingService {
  private readonly selection = inject(SelectionService);
  private readonly workflow = inject(WorkflowService);
  private readonly generator = inject(FIELD_GENERATOR);

  readonly agent = computed<WorkflowNode | null>(() => {
    const node = this.selection.selectedNode();
    return node && isAgentNode(node) ? node : null;
  });
  readonly prompt = computed(() => {
    const value = this.agent()?.data['prompt'];
    return typeof value === 'string' ? value : '';
  });

  get aiAvailable(): boolean {
    return this.generator.available;
  }
  readonly aiBusy = computed(() => {
    const agent = this.agent();
    return agent !== null && this.generator.generatingFor() === agent.id;
  });
  readonly aiTitle = computed(() => {
    if (!this.generator.available) return NOT_AVAILABLE;
    return this.prompt().trim() === '' ? 'Generate a prompt with AI' : 'Improve this prompt with AI';
  });

  /** Stores the prompt of the agent selected now. */
  setPrompt(text: string): void {
    const agent = this.agent();
    if (agent) this.workflow.updateNodeData(agent.id, { prompt: text });
  }

  /** Writes the prompt with AI; the text lands only when the same agent is still selected. */
  async write(): Promise<void> {
    const agent = this.agent();
    if (!agent || !this.generator.available || this.aiBusy()) return;
    const text = await this.generator.generateAgentPrompt(agent).catch(() => null);
    if (text && this.agent()?.id === agent.id) this.setPrompt(text);
  }
}
