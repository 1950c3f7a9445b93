import {
  ErrorHandler,
  Injector,
  inject,
  provideAppInitializer,
  provideBrowserGlobalErrorListeners,
  provideZoneChangeDetection,
  type ApplicationConfig,
} from '@angular/core';
import { provideAnimationsAsync } from '@angular/platform-browser/animations/async';
import { provideRouter } from '@angular/router';
import { providePrimeNG } from 'primeng/config';
import { EVAL_CLOUD_RUNS, EVAL_RUN_VIEWER, evalCloudRunsOf, provideEvalsPanes } from '../../evals';
import { FIELD_GENERATOR, SkillLibraryService, WorkflowValidationService, providePropertiesPanes } from '../../properties';
import {
  ASSISTANT_TASKS,
  AssistantChatService,
  FieldGenerator,
  ProposalReviewDialogService,
  ProposalsService,
  converterPrompt,
  provideAssistantActions,
  provideAssistantDialogs,
  provideAssistantPanes,
  provideStudioActionSets,
} from '../../assistant';
import {
  CANVAS_CONSOLE_DOCK,
  CANVAS_DOCUMENT_STORE,
  CANVAS_MCP_OAUTH,
  CANVAS_NODE_FINDINGS,
  CANVAS_RUN_VIEW,
  CanvasStateService,
  MINIMAP_ANCHORS,
  PALETTE_ASSIST,
  provideCanvasActions,
  provideCanvasPanes,
  SelectionService,
  provideDocumentTabs,
} from '../../canvas';
import {
  ActiveOwnerService,
  CLOUD_DIALOG_LINKS,
  CloudLibrary,
  CapabilityService,
  CloudAccountService,
  CloudDeployService,
  CLOUD_CONSOLE,
  DEPLOYED_RUN_CONTROLLER,
  OWNER_DOCUMENTS,
  WorkflowBackupService,
  ZelkorCloudIcon,
  checkPortability,
  hostTargetProfile,
  provideCloudActions,
  provideCloudPanes,
  provideCloudDialogs,
  provideCloudSettings,
} from '../../cloud';
import {
  CONNECTION_DEPLOY_TARGET,
  CONNECTION_SECRETS_IN_CLOUD,
  CONNECTOR_PORTABILITY,
  HOST_PROFILE,
  WEB_FETCH_CLOUD,
  provideConnectionsPanes,
  type WebFetchCloudAccess,
} from '../../connections';
import {
  CloudDialogService,
  PANEL_ACCESS,
  THEME_OPTIONS,
  TOOLBAR_UPDATES,
  buildThemePreset,
  provideFrameActions,
  readStoredPalette,
} from '../../frame';
import {
  MODEL_TRANSPORT_CONTEXT,
  USAGE_ANALYTICS_CONTEXT,
  provideUsagePanes,
  type ModelTransportContext,
  type UsageAnalyticsContext,
} from '../../models';
import { RunService, TerminalService, provideRunActions, provideRunsPanes } from '../../runs';
import {
  SETTINGS_WORKSPACE,
  SettingsService,
  UpdateService,
  cloudBaseUrl,
  provideNotifications,
  provideSettingsActions,
  provideSettingsDialog,
  type SettingsWorkspace,
} from '../../settings';
import { TelemetryService, providePrivacySettings } from '../../settings/telemetry';
import { McpOAuthService } from '../../tools';
import {
  ATTACHED_SKILL_SYNC,
  CLOUD_BACKUPS,
  type CloudBackups,
  CLOUD_DEPLOYMENTS,
  CLOUD_LIBRARY,
  MCP_LOCAL_ICON,
  MCP_OAUTH_ICON,
  MCP_PRESETS,
  MCP_TRANSPORT_TOOLTIPS,
  STORAGE_OWNER,
  StorageService,
  mcpTransportClass,
  WorkflowImportService,
  WorkflowService,
  provideWorkflowActions,
  provideWorkflowDialogs,
  provideLibraryExportSettings,
  provideWorkflowPanes,
  type AttachedSkillSync,
} from '../../workflow';
import { DesktopBridgeService, HOSTED_SIGN_IN, PreferenceStore, SIGN_IN_PUBLISHABLE_KEY, USAGE_COUNTERS, pageLocalStorage } from '..';
import { TelemetryErrorHandler } from './telemetry-error-handler';
import { provideNotificationBindings } from './notification-bindings';
import { installTestEntry } from './test-entry';

/** Application-wide providers, in start-up order. */
export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    { provide: ErrorHandler, useClass: TelemetryErrorHandler },
    provideZoneChangeDetection({ eventCoalescing: true }),
    provideRouter([]),
    // The hosted sign-in client starts without holding up the first render.
    provideAppInitializer(() => {
      inject(HOSTED_SIGN_IN).init({ publishableKey: SIGN_IN_PUBLISHABLE_KEY });
    }),
    // Lower rows reach higher ones only through these tokens: storage, the workflow service, the panel layout
    // and data reads count through the telemetry; the panel layout reads the cloud's access level; the library
    // reads the cloud's deployments and backups; the canvas, history, clipboard and extract edit the open
    // documents of the workflow service; stored rows belong to the active owner, connection secrets follow the
    // access level, the page reader and the model transport sign in with the cloud account (the transport also
    // reads the settings and counts its failures), and an owner change closes the documents.
    { provide: USAGE_COUNTERS, useExisting: TelemetryService },
    { provide: PANEL_ACCESS, useExisting: CapabilityService },
    {
      provide: STORAGE_OWNER,
      useFactory: () => {
        const owner = inject(ActiveOwnerService);
        return () => owner.storageOwner();
      },
    },
    {
      provide: CONNECTION_SECRETS_IN_CLOUD,
      useFactory: () => {
        const capability = inject(CapabilityService);
        return () => capability.cloudLibraryOnly();
      },
    },
    {
      provide: WEB_FETCH_CLOUD,
      useFactory: (): WebFetchCloudAccess => {
        const account = inject(CloudAccountService);
        const owner = inject(ActiveOwnerService);
        const preferences = inject(PreferenceStore);
        return {
          signedIn: () => account.signedIn(),
          token: () => account.sessionToken(),
          ownerHeader: () => owner.ownerHeader(),
          baseUrl: () => cloudBaseUrl(preferences),
        };
      },
    },
    {
      provide: MODEL_TRANSPORT_CONTEXT,
      useFactory: (): ModelTransportContext => {
        const settings = inject(SettingsService);
        const telemetry = inject(TelemetryService);
        const account = inject(CloudAccountService);
        const owner = inject(ActiveOwnerService);
        const preferences = inject(PreferenceStore);
        return {
          browserKey: (provider) => settings.browserKey(provider),
          providerEndpoints: () => settings.providerEndpoints(),
          cloudBaseUrl: () => cloudBaseUrl(preferences),
          recordError: (category) => telemetry.recordError(category),
          sessionToken: () => account.sessionToken(),
          ownerHeader: () => owner.ownerHeader(),
        };
      },
    },
    // The settings window edits the canvas preferences, offers the managed cloud while signed in, and lists the
    // tool-server presets with credential fields.
    {
      provide: SETTINGS_WORKSPACE,
      useFactory: (): SettingsWorkspace => {
        const canvas = inject(CanvasStateService);
        const account = inject(CloudAccountService);
        return {
          canvas: {
            gridVisible: { get: () => canvas.gridVisible(), set: (v) => canvas.gridVisible.set(v) },
            gridSnap: { get: () => canvas.gridSnap(), set: (v) => canvas.gridSnap.set(v) },
            minimapVisible: { get: () => canvas.minimapVisible(), set: (v) => canvas.minimapVisible.set(v) },
            minimapAnchor: {
              get: () => canvas.minimapAnchor(),
              set: (v) => {
                const anchor = MINIMAP_ANCHORS.find((a) => a === v);
                if (anchor) canvas.minimapAnchor.set(anchor);
              },
            },
            minimapAnchors: MINIMAP_ANCHORS,
          },
          signedIn: () => account.signedIn(),
          cloudIcon: ZelkorCloudIcon,
          integrations: {
            presets: MCP_PRESETS.map((p) => ({
              id: p.id,
              label: p.label,
              description: p.description,
              icon: p.icon,
              transportClass: mcpTransportClass(p.transport, p.authMode),
              envSchema: p.envSchema,
            })),
            tooltips: MCP_TRANSPORT_TOOLTIPS,
            oauthIcon: MCP_OAUTH_ICON,
            localIcon: MCP_LOCAL_ICON,
          },
        };
      },
    },
    // The SQL facility and the run engine name the host by the target profile of the runtime the app runs in.
    { provide: HOST_PROFILE, useFactory: () => hostTargetProfile(inject(DesktopBridgeService).isDesktop) },
    // The install dialog checks a connector's steps against the host the app runs in, and the connection editor
    // keeps copies of connection secrets on the deploy target.
    {
      provide: CONNECTOR_PORTABILITY,
      useFactory: () => {
        const profile = hostTargetProfile(inject(DesktopBridgeService).isDesktop);
        return (spec: unknown, connections: readonly unknown[]) => checkPortability(spec, profile, connections);
      },
    },
    {
      provide: CONNECTION_DEPLOY_TARGET,
      useFactory: () => {
        const deploy = inject(CloudDeployService);
        return {
          configured: () => deploy.configured(),
          managed: () => deploy.provider() === 'zelkor',
          connectionSecretNames: () => deploy.connectionSecretNames(),
          putConnectionSecret: (id: string, name: string, value: string, options: { silent?: boolean }) =>
            deploy.putConnectionSecret(id, name, value, options),
          deleteConnectionSecret: (id: string, name: string) => deploy.deleteConnectionSecret(id, name),
        };
      },
    },
    { provide: OWNER_DOCUMENTS, useExisting: WorkflowService },
    { provide: CANVAS_RUN_VIEW, useExisting: RunService },
    { provide: DEPLOYED_RUN_CONTROLLER, useExisting: RunService },
    { provide: CANVAS_CONSOLE_DOCK, useExisting: TerminalService },
    { provide: CLOUD_CONSOLE, useExisting: TerminalService },
    { provide: CLOUD_DEPLOYMENTS, useExisting: CloudDeployService },
    { provide: EVAL_CLOUD_RUNS, useFactory: () => evalCloudRunsOf(inject(CloudDeployService)) },
    { provide: EVAL_RUN_VIEWER, useExisting: RunService },
    // The palette's assistant asks the decision service; loaded when a palette first shows.
    { provide: PALETTE_ASSIST, useValue: () => import('../../decisions').then((m) => m.PaletteAssist) },
    { provide: CLOUD_BACKUPS, useFactory: (): CloudBackups => inject(WorkflowBackupService) },
    {
      provide: CLOUD_LIBRARY,
      useFactory: () => ({ cloudLibraryOnly: inject(CapabilityService).cloudLibraryOnly, component: CloudLibrary }),
    },
    // The cloud dialog selects a finding's node on the canvas and reads the workflow's pending change proposal.
    {
      provide: CLOUD_DIALOG_LINKS,
      useFactory: () => {
        const selection = inject(SelectionService);
        const proposals = inject(ProposalsService);
        const review = inject(ProposalReviewDialogService);
        const cloudDialog = inject(CloudDialogService);
        return {
          selectNode: (nodeId: string) => selection.selectNode(nodeId),
          proposalPending: () => proposals.pending() !== null,
          refreshProposals: (workflowId: string) => proposals.refresh(workflowId),
          // The review takes the cloud dialog's place rather than stacking a second modal on it.
          reviewProposals: () => {
            cloudDialog.close();
            review.open(proposals.workflowId());
          },
        };
      },
    },
    // Usage analytics reads the stored usage rows, the library, the cloud's usage reads and the active canvas.
    {
      provide: USAGE_ANALYTICS_CONTEXT,
      useFactory: (): UsageAnalyticsContext => {
        // Resolved on first use: the settings window makes the analytics at start-up, before these services exist.
        const injector = inject(Injector);
        const workflow = () => injector.get(WorkflowService);
        const deploy = () => injector.get(CloudDeployService);
        return {
          listLocalUsage: () => injector.get(StorageService).listUsage(0),
          cloudConfigured: () => deploy().configured(),
          library: () =>
            workflow()
              .library()
              .map((spec) => ({ id: spec.id || null, name: spec.name })),
          fetchCloudUsage: (workflowId, sinceMs) => deploy().fetchUsage(workflowId, sinceMs),
          activeNodes: () =>
            workflow()
              .activeGraph()
              .nodes.map((node) => ({ id: node.id, name: node.name })),
          selectNode: (nodeId) => injector.get(SelectionService).selectNode(nodeId),
        };
      },
    },
    { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
    { provide: CANVAS_MCP_OAUTH, useFactory: () => inject(McpOAuthService).canvasState },
    // The canvas marks nodes with the portability findings of the workflow validation.
    { provide: CANVAS_NODE_FINDINGS, useFactory: () => inject(WorkflowValidationService).findings },
    { provide: TOOLBAR_UPDATES, useExisting: UpdateService },
    // The notifications read runs, documents, deployments and the account; finished local runs feed the bell.
    provideNotificationBindings(),
    {
      provide: ATTACHED_SKILL_SYNC,
      useFactory: (): AttachedSkillSync => {
        const skills = inject(SkillLibraryService);
        return (graph) => skills.syncAttachedSkills(graph);
      },
    },
    // The chat takes the analyzer's tasks and the importer's conversions; it is made on first use.
    { provide: ASSISTANT_TASKS, useExisting: AssistantChatService },
    provideAppInitializer(() => {
      const injector = inject(Injector);
      const chat = () => injector.get(AssistantChatService);
      inject(WorkflowImportService).attachAssistant({
        busy: () => chat().busy(),
        converterPrompt,
        sendTask: (task) =>
          chat().sendTask({ label: task.label, request: task.request, system: task.systemPrompt, mode: task.mode, origin: task.origin }),
        newThread: () => chat().newThread(),
      });
    }),
    // The prompt and skill editors' AI buttons write through the assistant.
    { provide: FIELD_GENERATOR, useExisting: FieldGenerator },
    // Each feature fills the toolbar's menus and buttons, the shortcuts, the tab menus, the side panels and the dialogs.
    provideFrameActions(),
    provideWorkflowActions(),
    provideSettingsActions(),
    provideNotifications(),
    provideAssistantActions(),
    provideCanvasActions(),
    provideRunActions(),
    provideRunsPanes(),
    provideCloudActions(),
    provideCloudPanes(),
    provideWorkflowPanes(),
    provideCanvasPanes(),
    providePropertiesPanes(),
    provideAssistantPanes(),
    provideEvalsPanes(),
    provideConnectionsPanes(),
    provideUsagePanes(),
    provideDocumentTabs(),
    // Test builds only: the desktop suite's way to run a workflow (the host marks the page as a test build).
    provideAppInitializer(installTestEntry),
    provideSettingsDialog(),
    providePrivacySettings(),
    provideCloudSettings(),
    provideLibraryExportSettings(),
    provideWorkflowDialogs(),
    provideCloudDialogs(),
    provideAssistantDialogs(),
    provideStudioActionSets(),
    provideAnimationsAsync(),
    providePrimeNG({
      ripple: true,
      theme: { preset: buildThemePreset(readStoredPalette(pageLocalStorage())), options: THEME_OPTIONS },
    }),
  ],
};
