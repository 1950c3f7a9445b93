import { Injector, inject } from '@angular/core';
import { AssistantService, type AssistantMode, type AssistantStatus } from '../../assistant';
import { SelectionService } from '../../canvas';
import { ConnectionStore, type ConnectionRecord } from '../../connections';
import { startWorkflowRun, type RunEvent, type RunSummary } from '../../engine';
import { ModelTransportService, type ModelProviderId, type ModelRequest, type ModelStreamEvent, type ModelTestResult } from '../../models';
import { RunArtifactService, RunFacilities, RunService, TerminalService } from '../../runs';
import { SettingsService } from '../../settings';
import { McpOAuthService, ToolHostService, type ToolListingEntry } from '../../tools';
import {
  StorageService,
  WorkflowService,
  resolveVariables,
  type WorkflowGraph,
  type WorkflowNode,
  type WorkflowSpec,
} from '../../workflow';

/** A connection as a test hands it over: the record's fields plus the secret values for the keychain. */
export interface TestConnection extends Omit<ConnectionRecord, 'secretKeys' | 'createdAt' | 'updatedAt'> {
  secrets?: Record<string, string>;
  /** Secret names the record declares without a value in the keychain. */
  declaredSecrets?: string[];
}

export interface TestRunRequest {
  spec: WorkflowSpec;
  input?: string;
  connections?: TestConnection[];
  /** Scripted answers of a person: approvals and questions by node id, awaited events by correlation key. */
  answers?: TestAnswers;
}

export interface TestAnswers {
  approvals?: Record<string, boolean>;
  questions?: Record<string, string>;
  events?: Record<string, string>;
}

/** The run options that answer approvals, questions and waits from the script; an unscripted one fails the step. */
function scriptedAnswers({ approvals = {}, questions = {}, events = {} }: TestAnswers) {
  const answer = <T>(table: Record<string, T>, key: string, what: string): Promise<T> =>
    Object.hasOwn(table, key)
      ? Promise.resolve(table[key]!)
      : Promise.reject(new Error(`The test script has no answer for ${what} "${key}".`));
  return {
    requestApproval: (nodeId: string) => answer(approvals, nodeId, 'the approval of'),
    requestInput: (nodeId: string) => answer(questions, nodeId, 'the question of'),
    waitForEvent: (_nodeId: string, correlationKey: string) => answer(events, correlationKey, 'the event'),
  };
}

interface TestWindow {
  __ZELKOR_TEST_BUILD__?: boolean;
  __zelkorTest?: {
    /** Stores connection records with their secrets in the keychain; declared secrets without a value stay missing. */
    saveConnections(connections: TestConnection[]): Promise<void>;
    /** Selects a node as a click on the canvas does. */
    select(nodeId: string): void;
    run(request: TestRunRequest): Promise<RunEvent[]>;
    localRuns(): Promise<RunSummary[]>;
    testModel(choice: { provider: ModelProviderId; model: string; ollamaBaseUrl?: string }): Promise<ModelTestResult>;
    streamModel(request: ModelRequest, stopAtFirstText?: boolean): Promise<ModelStreamEvent[]>;
    setDecisionKey(key: string): Promise<void>;
    /** Points the local model daemon's address setting somewhere, as the settings window does. */
    setOllamaBaseUrl(url: string): void;
    runFiles(runId: string): Promise<{ id: string; name: string; mimeType: string; sizeBytes: number }[]>;
    downloadRunFile(runId: string, fileId: string): Promise<void>;
    tools: {
      list(node: WorkflowNode): Promise<ToolListingEntry[]>;
      call(node: WorkflowNode, nativeName: string, argumentsJson: string): Promise<string>;
      /** A tool-server secret of a node into the keychain (a bearer token, an environment value). */
      storeSecret(nodeId: string, name: string, value: string): Promise<void>;
    };
    oauth: {
      connect(nodeId: string, serverUrl: string): Promise<string>;
      validAccessToken(nodeId: string): Promise<string | null>;
      disconnect(nodeId: string): Promise<void>;
    };
    assistant: {
      run(text: string, mode: AssistantMode): Promise<{ status: AssistantStatus; summary: string | null; error: string | null }>;
      cancel(): void;
      /** The active canvas, to check what a turn left on it. */
      graph(): WorkflowGraph;
    };
    /**
     * Hands `events` to the run view one by one, as a run's events reach it (a given `graph` goes on the canvas first),
     * and tells how many console lines and trace entries it then holds.
     */
    applyRunEvents(events: RunEvent[], graph?: WorkflowGraph): { consoleEntries: number; traceEntries: number };
    /** What a chart on the page draws: its labels, each dataset's label and values, and where each bar or point sits. */
    chart(canvas: HTMLCanvasElement): Promise<TestChart | null>;
  };
}

export interface TestChart {
  labels: unknown[];
  datasets: { label?: string; data: unknown[] }[];
  points: { x: number; y: number }[][];
}

/**
 * In a test build only (the host marks the page), installs `window.__zelkorTest.run`, through which the desktop
 * suite runs a workflow before the Run button exists: it saves the connections (secrets into the keychain) and
 * runs the spec with the facilities the run controller passes, recording it in run history and resolving with
 * every (redacted) event of the run. It also runs the settings' model test and a model stream (optionally stopped
 * at its first text) through the transport, lists and calls an agent's tools, signs in to tool servers, and runs an
 * assistant turn of the command palette (Stop included).
 */
export function installTestEntry(): void {
  const page = window as unknown as TestWindow;
  if (page.__ZELKOR_TEST_BUILD__ !== true) return;
  const storage = inject(StorageService);
  const connections = inject(ConnectionStore);
  const facilities = inject(RunFacilities);
  const transport = inject(ModelTransportService);
  const settings = inject(SettingsService);
  const runFiles = inject(RunArtifactService);
  const toolHost = inject(ToolHostService);
  const oauth = inject(McpOAuthService);
  // Made on first use, so the test entry adds nothing to the page's start-up.
  const injector = inject(Injector);
  const assistant = () => injector.get(AssistantService);
  const workflow = inject(WorkflowService);
  const selection = inject(SelectionService);
  let runs = 0;
  page.__zelkorTest = {
    async saveConnections(given) {
      for (const { secrets = {}, declaredSecrets = [], ...record } of given) {
        const now = new Date().toISOString();
        const secretKeys = [...new Set([...Object.keys(secrets), ...declaredSecrets])];
        await storage.saveConnection({ ...record, secretKeys, createdAt: now, updatedAt: now });
        for (const [name, value] of Object.entries(secrets)) await connections.storeSecret(record.id, name, value);
      }
    },
    select: (nodeId) => selection.selectNode(nodeId),
    async run({ spec, input = '', connections: given = [], answers = {} }) {
      await page.__zelkorTest!.saveConnections(given);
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
        ...scriptedAnswers(answers),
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
    /** Stores the decision service key in the keychain, so runs ask the service through the host. */
    setDecisionKey: (key) => settings.setDecisionKey(key),
    setOllamaBaseUrl: (url) => settings.setOllamaBaseUrl(url),
    runFiles: (runId) => runFiles.list(runId),
    /** Saves a run file as the runs panel does: a download, which the host answers with its save dialog. */
    downloadRunFile: (runId, fileId) => runFiles.download(runId, fileId),
    // An agent's tools as the agent step lists and calls them, and the tool-server sign-in.
    tools: {
      list: (node) => toolHost.listTools(node),
      call: (node, nativeName, argumentsJson) => toolHost.callTool(node, nativeName, argumentsJson),
      storeSecret: (nodeId, name, value) => settings.setMcpSecret(nodeId, name, value),
    },
    oauth: {
      connect: (nodeId, serverUrl) => oauth.connect(nodeId, serverUrl),
      validAccessToken: (nodeId) => oauth.validAccessToken(nodeId),
      disconnect: (nodeId) => oauth.disconnect(nodeId),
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
    applyRunEvents(events, graph) {
      if (graph) workflow.replaceGraph(graph);
      const view = injector.get(RunService);
      for (const event of events) view.apply(event);
      return { consoleEntries: injector.get(TerminalService).entries().length, traceEntries: view.trace().length };
    },
    // The chart library loads with the first chart; the start-up bundle does not carry it for this entry.
    async chart(canvas) {
      const { Chart } = await import('chart.js');
      const chart = Chart.getChart(canvas);
      if (!chart) return null;
      return {
        labels: [...(chart.data.labels ?? [])],
        datasets: chart.data.datasets.map((d) => ({ label: d.label, data: [...d.data] })),
        points: chart.data.datasets.map((_, i) => chart.getDatasetMeta(i).data.map((e) => ({ x: e.x, y: e.y }))),
      };
    },
  };
}
