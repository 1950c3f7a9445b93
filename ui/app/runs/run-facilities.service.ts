import { Injectable, inject } from '@angular/core';
import { ConnectionStore, DataFetchService, HOST_PROFILE, SqlHostService } from '../connections';
import { DECISION_STEP_BODIES, DecisionTransport } from '../decisions';
import { ModelTransportService, PricingService } from '../models';
import { SettingsService } from '../settings';
import { ToolHostService } from '../tools';
import { createRunRedactor, type RunEngineOptions, type RunRedactor } from '../engine';
import type { WorkflowRetention } from '../workflow';
import { FixtureStore } from './fixture-store.service';
import { RunArtifactService } from './run-artifact.service';
import { RunHistoryService } from './run-history.service';
import { WorkflowStateService } from './workflow-state.service';

/** The outside facilities a run of a workflow gets in this app. */
export type RunFacilityOptions = Pick<
  RunEngineOptions,
  | 'state'
  | 'sql'
  | 'connections'
  | 'capabilities'
  | 'dataFetch'
  | 'fixtures'
  | 'decisions'
  | 'decisionModel'
  | 'bodies'
  | 'artifacts'
  | 'model'
  | 'tools'
  | 'defaultModel'
  | 'maxToolRounds'
  | 'contextWindow'
  | 'ollamaBaseUrl'
  | 'lmstudioBaseUrl'
  | 'bedrockRegion'
>;

/** Assembles the facilities the run controller hands the engine, so every caller of a run passes the same ones. */
@Injectable({ providedIn: 'root' })
export class RunFacilities {
  private readonly state = inject(WorkflowStateService);
  private readonly sqlHost = inject(SqlHostService);
  private readonly connections = inject(ConnectionStore);
  private readonly dataFetch = inject(DataFetchService);
  private readonly fixtures = inject(FixtureStore);
  private readonly decisions = inject(DecisionTransport);
  private readonly artifacts = inject(RunArtifactService);
  private readonly host = inject(HOST_PROFILE);
  private readonly models = inject(ModelTransportService);
  private readonly pricing = inject(PricingService);
  private readonly settings = inject(SettingsService);
  private readonly tools = inject(ToolHostService);
  /** Where every run of the studio is recorded. */
  readonly history = inject(RunHistoryService);

  for(workflowId: string): RunFacilityOptions {
    const resolver = this.connections.forWorkflow(workflowId);
    // The client is taken when the run starts, so a run keeps the backend it began with.
    const decisions = this.decisions.create();
    return {
      state: this.state,
      sql: this.sqlHost,
      dataFetch: this.dataFetch.fetch,
      fixtures: this.fixtures,
      artifacts: this.artifacts,
      connections: { resolve: (id) => resolver.resolve(id) },
      // The profile of the runtime the app runs in; the engine names the host by its label.
      capabilities: { ...this.host },
      ...(decisions ? { decisions } : {}),
      decisionModel: this.decisions.defaultModel(),
      // The steps that ask the decision service live beside its client, above the engine.
      bodies: DECISION_STEP_BODIES,
      // Settings are read when the run starts, so a run keeps the models and endpoints it began with.
      model: this.models.create(),
      tools: this.tools,
      defaultModel: { ...this.settings.resolvedDefaultModel(), temperature: this.settings.defaultTemperature() },
      maxToolRounds: this.settings.maxToolRounds(),
      contextWindow: this.pricing.contextWindowLookup(),
      ...this.settings.providerEndpoints(),
    };
  }

  /** A fresh redactor for one run, from the workflow's redaction rules and no-persist nodes. */
  redactor(retention: WorkflowRetention | undefined): RunRedactor {
    return createRunRedactor({ rules: retention?.redact ?? [], noPersistNodeIds: retention?.noPersistNodeIds ?? [] });
  }
}
