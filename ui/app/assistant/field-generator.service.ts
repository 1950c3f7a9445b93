import { Injectable, inject, signal } from '@angular/core';
import { ModelTransportService, type ModelRequest } from '../models';
import { SettingsService } from '../settings';
import { WorkflowService, type WorkflowNode } from '../workflow';
import { AssistantService } from './assistant.service';
import {
  FIELD_MAX_TOKENS,
  FIELD_TEMPERATURE,
  SKILL_SYSTEM,
  SKILL_TARGET,
  agentPromptRequest,
  agentPromptSystem,
  linkedToolNames,
  readGeneratedText,
  skillRequest,
} from './field-generator.logic';

/**
 * Writes a first (or a better) version of one text field with the default model: an agent's system prompt or
 * a skill's body. One generation at a time; a model failure reaches the caller, which says so.
 */
@Injectable({ providedIn: 'root' })
export class FieldGenerator {
  private readonly transport = inject(ModelTransportService);
  private readonly settings = inject(SettingsService);
  private readonly workflow = inject(WorkflowService);
  private readonly builder = inject(AssistantService);
  private readonly target = signal<string | null>(null);

  readonly available = true;
  /** The agent node whose prompt is being written, "__skill__" for a skill body, or null. */
  readonly generatingFor = this.target.asReadonly();

  async generateAgentPrompt(node: WorkflowNode): Promise<string | null> {
    if (node.category !== 'agent' || this.target() !== null) return null;
    this.target.set(node.id);
    const graph = this.workflow.graph();
    return this.generate(agentPromptSystem(graph), agentPromptRequest(node, linkedToolNames(graph, node.id)));
  }

  async generateSkill(skill: { name: string; description: string; content: string }): Promise<string | null> {
    if (this.target() !== null) return null;
    this.target.set(SKILL_TARGET);
    return this.generate(SKILL_SYSTEM, skillRequest(skill));
  }

  private async generate(system: string, request: string): Promise<string | null> {
    try {
      const model = this.builder.resolveModel();
      const req: ModelRequest = {
        provider: model.provider,
        model: model.model,
        system,
        messages: [{ role: 'user', content: request }],
        temperature: FIELD_TEMPERATURE,
        maxTokens: FIELD_MAX_TOKENS,
        ...this.settings.providerEndpoints(),
      };
      let text = '';
      for await (const event of this.transport.create().stream(req)) if (event.type === 'text') text += event.text;
      return readGeneratedText(text);
    } finally {
      this.target.set(null);
    }
  }
}
