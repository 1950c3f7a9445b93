import { TestBed } from '@angular/core/testing';
import { AgentStreamService } from '../../canvas';
import { CapabilityService } from '../../cloud';
import { WorkflowService, type WorkflowGraph } from '../../workflow';
import {
  MemoryWorkflowStorage,
  setupWorkflowTestBed,
  teardownWorkflowTestBed,
  type WorkflowTestBed,
} from '../../workflow/testing/workflow-fakes';
import { AiEditSession } from '../ai-edit-session.service';
import { GraphActionsService } from '../graph-actions.service';
import { StudioActionRegistry } from '../studio-action-registry.service';
import type { Provider } from '@angular/core';

export interface AssistantBed {
  bed: WorkflowTestBed;
  workflow: WorkflowService;
  registry: StudioActionRegistry;
  router: GraphActionsService;
  session: AiEditSession;
  marks: AgentStreamService;
  capability: CapabilityService;
  /** Puts a graph on the active canvas and starts a registry turn on it. */
  load(graph: WorkflowGraph): void;
}

/** The workflow store with its in-memory fakes and scripted dialogs, and the assistant's services on it. */
export async function setupAssistantBed(
  options: { desktop?: boolean; providers?: Provider[]; storage?: MemoryWorkflowStorage } = {},
): Promise<AssistantBed> {
  const bed = setupWorkflowTestBed(options);
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  TestBed.tick();
  const registry = TestBed.inject(StudioActionRegistry);
  return {
    bed,
    workflow,
    registry,
    router: TestBed.inject(GraphActionsService),
    session: TestBed.inject(AiEditSession),
    marks: TestBed.inject(AgentStreamService),
    capability: TestBed.inject(CapabilityService),
    load(graph) {
      workflow.replaceGraph(structuredClone(graph));
      registry.beginTurn(workflow.graph());
    },
  };
}

export function teardownAssistantBed(): void {
  teardownWorkflowTestBed();
}
