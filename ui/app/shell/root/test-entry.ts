import { Injector, inject } from '@angular/core';
import { AssistantService, type AssistantMode, type AssistantStatus } from '../../assistant';
import { ConnectionStore, type ConnectionRecord } from '../../connections';
import { startWorkflowRun, type RunEvent, type RunSummary } from '../../engine';
import { ModelTransportService, type ModelProviderId, type ModelRequest, type ModelStreamEvent, type ModelTestResult } from '../../models';
import { RunFacilities } from '../../runs';
import { SettingsService } from '../../settings';
import { StorageService, WorkflowService, resolveVariables, type WorkflowGraph, type WorkflowSpec } from '../../workflow';

/** A connection as a test hands it over: the record's fields plus the secret values for the keychain. */
export interface TestConnection extends Omit<ConnectionRecord, 'secretKeys' | 'createdAt' | 'updatedAt'> {
  secrets?: Record<string, string>;
}

export interface TestRunRequest {
  spec: WorkflowSpec;
  input?: string;
  connections?: TestConnection[];
}

interface TestWindow {
  __ZELKOR_TEST_BUILD__?: boolean;
  __zelkorTest?: {
    run(request: TestRunRequest): Promise<RunEvent[]>;
    localRuns(): Promise<RunSummary[]>;
    testModel(choice: { provider: ModelProviderId; model: string; ollamaBaseUrl?: string }): Promise<ModelTestResult>;
    streamModel(request: ModelRequest, stopAtFirstText?: boolean): Promise<ModelStreamEvent[]>;
    assistant: {
      run(text: string, mode: AssistantMode): Promise<{ status: AssistantStatus; summary: string | null; error: string | null }>;
      cancel(): void;
      /** The active canvas, to check what a turn left on it. */
      graph(): WorkflowGraph;
    };
  };
}

/**
 * In a test build only (the host marks the page), installs `window.__zelkorTest.run`, through which the desktop
 * suite runs a workflow before the Run button exists: it saves the connections (secrets into the keychain) and
 * runs the spec with the facilities the run controller passes, recording it in run history and resolving with
 * every (redacted) event of the run. It also runs the settings' model test and a model stream (optionally stopped
 * at its first text) through the transport, and an assistant turn of the command palette (Stop included).
 */
export function installTestEntry(): void {
  const page = window as unknown as TestWindow;
  if (page.__ZELKOR_TEST_BUILD__ !== true) return;
  const storage = inject(StorageService);
  const connections = inject(ConnectionStore);
  const facilities = inject(RunFacilities);
  const transport = inject(ModelTransportService);
  const settings = inject(SettingsService);
  // Made on first use, so the test entry adds nothing to the page's start-up.
  const injector = inject(Injector);
  const assistant = () => injector.get(AssistantService);
  const workflow = inject(WorkflowService);
  let runs = 0;
  page.__zelkorTest = {
    async run({ spec, input = '', connections: given = [] }) {
      for (const { secrets = {}, ...record } of given) {
        const now = new Date().toISOString();
        await storage.saveConnection({ ...record, secretKeys: Object.keys(secrets), createdAt: now, updatedAt: now });
        for (const [name, value] of Object.entries(secrets)) await connections.storeSecret(record.id, name, value);
      }
      const events: RunEvent[] = [];
      runs += 1;
      const runId = `run-test-${Date.now().toString(36)}-${runs}`;
      const graph = structuredClone(spec.graph);
      // Recorded as the run controller records a run: every event redacted, then into run history.
      const redactor = facilities.redactor(spec.settings?.retention);
      facilities.history.beginRun({
        runId,
        workflowId: spec.id,
        workflowName: spec.name,
        graph,
        subWorkflows: spec.subWorkflows,
        retention: spec.settings?.retention,
      });
      let saved: Promise<void> = Promise.resolve();
      const handle = startWorkflowRun({
        ...facilities.for(spec.id),
        runId,
        graph,
        input,
        workflowId: spec.id,
        subWorkflows: spec.subWorkflows,
        variables: resolveVariables(spec.settings),
        redact: redactor,
        emit: (event) => {
          const stored = redactor.event(event);
          events.push(stored);
          saved = facilities.history.record(stored);
        },
      });
      await handle.done;
      await saved;
      return events;
    },
    /** The summaries of the stored runs, as the runs panel lists them. */
    async localRuns() {
      await facilities.history.refresh();
      return facilities.history.localRuns().map((record) => record.summary);
    },
    testModel({ ollamaBaseUrl, ...choice }) {
      if (ollamaBaseUrl !== undefined) settings.setOllamaBaseUrl(ollamaBaseUrl);
      return transport.testModel(choice);
    },
    async streamModel(request, stopAtFirstText = false) {
      const events: ModelStreamEvent[] = [];
      for await (const event of transport.create().stream(request)) {
        events.push(event);
        if (stopAtFirstText && event.type === 'text') break;
      }
      return events;
    },
    assistant: {
      async run(text, mode) {
        const service = assistant();
        await service.run(text, mode);
        return { status: service.status(), summary: service.summary(), error: service.error() };
      },
      cancel: () => assistant().cancel(),
      graph: () => structuredClone(workflow.graph()),
    },
  };
}
