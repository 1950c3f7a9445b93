// Prints the assistant's prompt figures for the 2,000-node graph of the canvas bench (time to build the agent
// and plan prompts and the AI-edit copy, and their sizes) and the cost of one graph_add_node through the studio
// action registry on the real workflow store, pauses off (the registry has none; the turn loop's are skipped).
import '@angular/compiler';
import { EnvironmentInjector, createEnvironmentInjector, provideZonelessChangeDetection, ɵINJECTOR_SCOPE, Injector } from '@angular/core';
import { AiEditSession } from '../ui/app/assistant/ai-edit-session.service';
import { agentPrompt, planPrompt } from '../ui/app/assistant/prompts.logic';
import { StudioActionRegistry } from '../ui/app/assistant/studio-action-registry.service';
import { HOST_BRIDGE, LOCAL_STORAGE, USAGE_COUNTERS } from '../ui/app/shell';
import { StorageService } from '../ui/app/workflow/storage.service';
import { WorkflowService } from '../ui/app/workflow/workflow.service';
import { WorkflowVersionService } from '../ui/app/workflow/workflow-version.service';
import { generatedGraph } from './generated-graph';

const memory = new Map<string, string>();
const storage = {
  getItem: (k: string) => memory.get(k) ?? null,
  setItem: (k: string, v: string) => void memory.set(k, v),
  removeItem: (k: string) => void memory.delete(k),
};
const injector = createEnvironmentInjector(
  [
    { provide: ɵINJECTOR_SCOPE, useValue: 'root' },
    provideZonelessChangeDetection(),
    { provide: LOCAL_STORAGE, useValue: storage },
    { provide: USAGE_COUNTERS, useValue: { count: () => undefined, recordError: () => undefined } },
    {
      provide: StorageService,
      useValue: { listWorkflows: async () => [], saveWorkflow: async () => undefined, listDeployedWorkflowIds: async () => new Set() },
    },
    { provide: WorkflowVersionService, useValue: { recordSave: async () => undefined, deleteForWorkflow: async () => undefined } },
    { provide: HOST_BRIDGE, useValue: { isDesktop: false, invoke: async () => null, listen: async () => () => undefined } },
  ],
  Injector.NULL as EnvironmentInjector,
);
const workflow = injector.get(WorkflowService);
const registry = injector.get(StudioActionRegistry);
const session = injector.get(AiEditSession);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** Median ms of `runs` calls after two warm-up calls, and what the last call gave. */
function time<T>(runs: number, fn: () => T): { ms: number; value: T } {
  fn();
  fn();
  const times: number[] = [];
  let value!: T;
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    value = fn();
    times.push(performance.now() - started);
  }
  return { ms: median(times), value };
}

const graph = generatedGraph();
workflow.replaceGraph(graph);
const agent = time(21, () => agentPrompt(workflow.graph(), registry, ''));
const plan = time(21, () => planPrompt(workflow.graph(), registry, ''));
const copy = time(21, () => session.begin('bench').before);
session.commit();
console.log(`2,000 nodes / 2,500 connections (target < 25 ms each):`);
console.log(`  agent prompt   ${agent.ms.toFixed(2)} ms, ${agent.value.length.toLocaleString('en')} characters`);
console.log(`  plan prompt    ${plan.ms.toFixed(2)} ms, ${plan.value.length.toLocaleString('en')} characters`);
console.log(`  AI-edit copy   ${copy.ms.toFixed(2)} ms (${JSON.stringify(copy.value).length.toLocaleString('en')} characters of graph)`);

async function addNodes(count: number): Promise<number> {
  workflow.replaceGraph({ nodes: [], connections: [] });
  registry.beginTurn(workflow.graph());
  session.begin('bench');
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    const result = await registry.execute('graph_add_node', { type: 'agent-blank', name: `Agent ${i}` });
    if (!result.ok) throw new Error(result.message);
  }
  const elapsed = performance.now() - started;
  session.commit();
  if (workflow.graph().nodes.length !== count) throw new Error('nodes missing');
  return (elapsed * 1000) / count;
}

await addNodes(100);
const perCall = median([await addNodes(500), await addNodes(500), await addNodes(500)]);
console.log(`500 graph_add_node through the registry (target < 1 ms each): ${perCall.toFixed(1)} µs per call`);
injector.destroy();
