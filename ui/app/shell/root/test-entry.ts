import { inject } from '@angular/core';
import { ConnectionStore, type ConnectionRecord } from '../../connections';
import { startWorkflowRun, type RunEvent } from '../../engine';
import { ModelTransportService, type ModelProviderId, type ModelRequest, type ModelStreamEvent, type ModelTestResult } from '../../models';
import { RunFacilities } from '../../runs';
import { SettingsService } from '../../settings';
import { StorageService, resolveVariables, type WorkflowSpec } from '../../workflow';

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
    testModel(choice: { provider: ModelProviderId; model: string; ollamaBaseUrl?: string }): Promise<ModelTestResult>;
    streamModel(request: ModelRequest, stopAtFirstText?: boolean): Promise<ModelStreamEvent[]>;
  };
}

/**
 * In a test build only (the host marks the page), installs `window.__zelkorTest.run`, through which the desktop
 * suite runs a workflow before the Run button exists: it saves the connections (secrets into the keychain) and
 * runs the spec with the facilities the run controller passes, resolving with every event of the run. It also
 * runs the settings' model test and a model stream (optionally stopped at its first text) through the transport.
 */
export function installTestEntry(): void {
  const page = window as unknown as TestWindow;
  if (page.__ZELKOR_TEST_BUILD__ !== true) return;
  const storage = inject(StorageService);
  const connections = inject(ConnectionStore);
  const facilities = inject(RunFacilities);
  const transport = inject(ModelTransportService);
  const settings = inject(SettingsService);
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
      const handle = startWorkflowRun({
        ...facilities.for(spec.id),
        runId: `run-test-${Date.now().toString(36)}-${runs}`,
        graph: structuredClone(spec.graph),
        input,
        workflowId: spec.id,
        variables: resolveVariables(spec.settings),
        emit: (event) => events.push(event),
      });
      await handle.done;
      return events;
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
  };
}
