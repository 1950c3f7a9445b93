import { ChangeDetectionStrategy, Component, computed, effect, inject, input, signal, untracked } from '@angular/core';
import { NgTemplateOutlet } from '@angular/common';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { SettingsDialogService, ToastService } from '../frame';
import { SettingsService } from '../settings';
import { McpOAuthService } from '../tools';
import {
  MCP_TRANSPORT_ICONS,
  MCP_TRANSPORT_TOOLTIPS,
  WorkflowService,
  findMcpPreset,
  mcpTransportClass,
  type McpEnvField,
  type WorkflowNode,
} from '../workflow';
import { IconButton, RowList, RowTemplate } from './row-list.component';
import {
  HTTP_TOOL_METHODS,
  clientSaveCheck,
  failureText,
  fallbackClient,
  oauthView,
  paramRequired,
  presetSecretStatus,
  registrationUrl,
  rowsOf,
  secretRowState,
  secretSavedTitle,
  storedData,
  textOf,
  withAddedToolParam,
  withRowPatched,
  withoutRow,
  type HttpToolParam,
  type SecretRowVariant,
} from './logic';

export type ToolPart = 'http-tool' | 'mcp-server';

const TRANSPORTS = [
  { value: 'stdio', label: 'Local process (stdio)' },
  { value: 'sse', label: 'Remote (SSE)' },
];

/**
 * The agent-tool editors: an HTTP API an agent may call, and a tool server with its credentials and sign-in.
 * Typed secrets live only in this component's state until saved to the host's secret store; they never reach
 * the node's data, the undo history or a toast.
 */
@Component({
  selector: 'app-tool-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, NgTemplateOutlet, Checkbox, InputText, Select, Textarea, IconButton, RowList, RowTemplate],
  styleUrl: './inspector.css',
  template: `
    @switch (part()) {
      @case ('http-tool') {
        <div class="zelkor-props__subhead"><span>Request</span></div>
        <div class="zelkor-props__row">
          <p-select
            ariaLabel="HTTP method"
            [options]="httpMethods"
            appendTo="body"
            [ngModel]="text('method') || 'GET'"
            (ngModelChange)="patch({ method: $event })"
            [disabled]="readOnly()"
          />
          <input
            pInputText
            class="zelkor-props__input"
            aria-label="Request URL"
            placeholder="https://api.example.com/search?q={{ '{{' }}input{{ '}}' }}"
            [ngModel]="text('url')"
            (ngModelChange)="patch({ url: $event })"
            [disabled]="readOnly()"
          />
        </div>
        <label class="zelkor-props__label" [for]="id('body-template')">Body template</label>
        <textarea
          pTextarea
          rows="4"
          class="zelkor-props__input"
          [id]="id('body-template')"
          placeholder="JSON body — use the input placeholder to interpolate the agent's call"
          [ngModel]="text('bodyTemplate')"
          (ngModelChange)="patch({ bodyTemplate: $event })"
          [disabled]="readOnly()"
        ></textarea>
        <app-row-list heading="Named parameters" addLabel="Add a named parameter" [disabled]="readOnly()" (add)="addParam()">
          <ng-template [appRowOf]="params()" let-param let-i="index">
            <div class="zelkor-props__group">
              <div class="zelkor-props__row">
                <input
                  pInputText
                  class="zelkor-props__input"
                  placeholder="issueKey"
                  [attr.aria-label]="'Parameter ' + (i + 1) + ' name'"
                  [ngModel]="param.name"
                  (ngModelChange)="editParam(i, { name: $event })"
                  [disabled]="readOnly()"
                />
                <div class="zelkor-props__check">
                  <p-checkbox
                    [inputId]="id('param-required-' + i)"
                    [binary]="true"
                    [ngModel]="required(param)"
                    (ngModelChange)="editParam(i, { required: $event === true })"
                    [disabled]="readOnly()"
                  />
                  <label [for]="id('param-required-' + i)">Required</label>
                </div>
                <button appIconButton="trash" label="Remove parameter" (click)="removeParam(i)" [disabled]="readOnly()"></button>
              </div>
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="What the model should put here"
                [attr.aria-label]="'Parameter ' + (i + 1) + ' description'"
                [ngModel]="param.description ?? ''"
                (ngModelChange)="editParam(i, { description: $event })"
                [disabled]="readOnly()"
              />
            </div>
          </ng-template>
          <p class="zelkor-props__hint">
            No named parameters yet - the call takes one free-form input string, spliced into every input placeholder in the url and body
            above. Add parameters to give the model more than one dynamic value at once (e.g. a url path segment AND a JSON body) - each
            becomes its own named placeholder instead.
          </p>
        </app-row-list>
      }
      @case ('mcp-server') {
        <div class="zelkor-props__subhead">
          <span>MCP server</span>
          <i [class]="transportIcon()" [title]="transportTooltip()" [attr.aria-label]="transportTooltip()"></i>
        </div>
        @if (!preset()) {
          <label class="zelkor-props__label" [for]="id('transport')">Transport</label>
          <p-select
            fluid
            [inputId]="id('transport')"
            [options]="transports"
            optionLabel="label"
            optionValue="value"
            appendTo="body"
            [ngModel]="transport()"
            (ngModelChange)="patch({ transport: $event })"
            [disabled]="readOnly()"
          />
        }
        @if (transport() === 'stdio') {
          @if (preset(); as preset) {
            @if (secretStatus(); as status) {
              <p class="zelkor-props__line" [class.zelkor-props__ok]="status.fine">
                <i [class]="status.fine ? 'ti ti-circle-check' : 'ti ti-key'" aria-hidden="true"></i>{{ status.text }}
              </p>
              <button type="button" class="zelkor-props__link-button" (click)="openIntegrations()">
                Configure defaults in Settings › Integrations
              </button>
            }
            @for (field of preset.argFields ?? []; track $index; let i = $index) {
              <label class="zelkor-props__label" [for]="id('arg-field-' + i)">{{ field.label }}</label>
              <input
                pInputText
                class="zelkor-props__input"
                [id]="id('arg-field-' + i)"
                [placeholder]="field.placeholder"
                [ngModel]="args()[fixedArgs() + i] ?? ''"
                (ngModelChange)="setArg(fixedArgs() + i, $event)"
                [disabled]="readOnly()"
              />
              @if (field.description) {
                <p class="zelkor-props__hint">{{ field.description }}</p>
              }
            }
            <button type="button" class="zelkor-props__link-button" [attr.aria-expanded]="advanced()" (click)="advanced.set(!advanced())">
              <i [class]="advanced() ? 'ti ti-chevron-down' : 'ti ti-chevron-right'" aria-hidden="true"></i> Advanced
            </button>
            @if (advanced()) {
              @if (preset.envSchema.length > 0) {
                <span class="zelkor-props__label">Credential overrides</span>
                <p class="zelkor-props__hint">
                  Overrides apply to this node only and live in the host secret store, never in the workflow file.
                </p>
                @for (field of preset.envSchema; track field.name) {
                  <ng-container *ngTemplateOutlet="secretRowTemplate; context: { $implicit: field, variant: 'override' }" />
                }
              }
              <ng-container *ngTemplateOutlet="launch" />
            }
          } @else {
            <ng-container *ngTemplateOutlet="launch" />
          }
        } @else {
          @if (fixedUrl(); as url) {
            <span class="zelkor-props__label">Server</span>
            <p class="zelkor-props__line"><i class="ti ti-lock" aria-hidden="true"></i>{{ url }}</p>
          } @else {
            <label class="zelkor-props__label" [for]="id('url')">Server URL</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('url')"
              placeholder="https://mcp.example.com/sse"
              [ngModel]="text('url')"
              (ngModelChange)="patch({ url: $event })"
              [disabled]="readOnly()"
            />
          }
          @if (data()['authMode'] === 'oauth') {
            <div class="zelkor-props__group">
              <p class="zelkor-props__line" [class.zelkor-props__ok]="oauth().status.fine" role="status">{{ oauth().status.text }}</p>
              @if (oauth().panelVisible && preset()?.oauthSetup; as setup) {
                <ol class="zelkor-props__steps">
                  <li>
                    <span>Register a (free) OAuth app on your account — the form is pre-filled:</span>
                    <button type="button" class="zelkor-props__link-button" (click)="openRegistration(setup.registerUrlTemplate)">
                      Open registration page
                    </button>
                    <div class="zelkor-props__row">
                      <input
                        pInputText
                        class="zelkor-props__input"
                        readonly
                        aria-label="Callback URL to register"
                        [value]="redirectUri()"
                      />
                      <button appIconButton="copy" label="Copy callback URL" (click)="copyRedirect()"></button>
                    </div>
                  </li>
                  <li>
                    <span>Paste the app’s credentials here:</span>
                    @if (setup.note) {
                      <p class="zelkor-props__hint">{{ setup.note }}</p>
                    }
                    <label class="zelkor-props__label" [for]="id('client-id')">Client ID</label>
                    <input
                      pInputText
                      class="zelkor-props__input"
                      [id]="id('client-id')"
                      autocomplete="off"
                      [ngModel]="clientId()"
                      (ngModelChange)="clientId.set($event)"
                    />
                    @if (setup.needsClientSecret) {
                      <label class="zelkor-props__label" [for]="id('client-secret')">Client secret</label>
                      <input
                        pInputText
                        type="password"
                        class="zelkor-props__input"
                        [id]="id('client-secret')"
                        autocomplete="off"
                        [ngModel]="clientSecret()"
                        (ngModelChange)="clientSecret.set($event ?? '')"
                      />
                    }
                    <button type="button" class="zelkor-props__button" [disabled]="clientId().trim() === ''" (click)="saveClient()">
                      Save app credentials
                    </button>
                  </li>
                </ol>
              } @else if (oauth().panelToggleLabel; as label) {
                <button type="button" class="zelkor-props__link-button" (click)="panelOpen.set(true)">{{ label }}</button>
              }
              <div class="zelkor-props__row">
                <button type="button" class="zelkor-props__button" [disabled]="oauth().connectDisabled" (click)="connect()">
                  {{ oauth().connectLabel }}
                </button>
                @if (connected()) {
                  <button appIconButton="plug-x" label="Disconnect (clear stored tokens)" (click)="disconnect()"></button>
                }
              </div>
            </div>
          } @else if (preset(); as preset) {
            @for (field of preset.envSchema; track field.name) {
              <ng-container *ngTemplateOutlet="secretRowTemplate; context: { $implicit: field, variant: 'stored' }" />
            }
          }
        }
      }
    }

    <ng-template #launch>
      <label class="zelkor-props__label" [for]="id('command')">Command</label>
      <input
        pInputText
        class="zelkor-props__input"
        [id]="id('command')"
        placeholder="npx -y @modelcontextprotocol/server-filesystem /path"
        [ngModel]="text('command')"
        (ngModelChange)="patch({ command: $event })"
        [disabled]="readOnly()"
      />
      <span class="zelkor-props__label">Arguments</span>
      @for (arg of args(); track $index; let i = $index) {
        <div class="zelkor-props__row">
          <input
            pInputText
            class="zelkor-props__input"
            [attr.aria-label]="'Argument ' + (i + 1)"
            [ngModel]="arg"
            (ngModelChange)="setArg(i, $event)"
            [disabled]="readOnly()"
          />
          <button appIconButton="trash" label="Remove argument" (click)="removeArg(i)" [disabled]="readOnly()"></button>
        </div>
      } @empty {
        <p class="zelkor-props__hint">No arguments.</p>
      }
      <button type="button" class="zelkor-props__link-button" (click)="addArg()" [disabled]="readOnly()">Add argument</button>
    </ng-template>

    <ng-template #secretRowTemplate let-field let-variant="variant">
      @let row = secretRow(field, variant);
      <label class="zelkor-props__label" [for]="id('secret-' + field.name)">
        {{ field.label }}
        @if (row.mark) {
          <span class="zelkor-props__tag">{{ row.mark }}</span>
        }
      </label>
      <div class="zelkor-props__row">
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('secret-' + field.name)"
          [type]="field.secret ? 'password' : 'text'"
          autocomplete="off"
          [placeholder]="row.placeholder"
          [ngModel]="typedSecret(field.name)"
          (ngModelChange)="typeSecret(field.name, $event)"
          (keydown.enter)="saveSecret(field.name)"
        />
        <button type="button" class="zelkor-props__button" [disabled]="!hasTyped(field.name)" (click)="saveSecret(field.name)">Save</button>
        @if (row.removable) {
          <button appIconButton="x" [label]="row.removeTitle" (click)="removeSecret(field.name)"></button>
        }
      </div>
      @if (field.description) {
        <p class="zelkor-props__hint">{{ field.description }}</p>
      }
    </ng-template>
  `,
})
export class ToolSection {
  private readonly workflows = inject(WorkflowService);
  private readonly settings = inject(SettingsService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly oauthService = inject(McpOAuthService);
  private readonly toast = inject(ToastService);

  readonly node = input.required<WorkflowNode>();
  readonly part = input.required<ToolPart>();
  readonly scope = input('panel');

  readonly readOnly = this.workflows.activeReadOnly;
  readonly httpMethods = [...HTTP_TOOL_METHODS];
  readonly transports = TRANSPORTS;
  readonly required = paramRequired;

  // Form state, reset whenever another node is shown.
  private readonly typed = signal<Readonly<Record<string, string>>>({});
  readonly advanced = signal(false);
  readonly clientId = signal('');
  readonly clientSecret = signal('');
  readonly panelOpen = signal(false);
  readonly connected = signal(false);
  readonly ownClient = signal(false);
  readonly connecting = signal(false);

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly params = computed(() => rowsOf<HttpToolParam>(this.data(), 'params'));
  readonly preset = computed(() => {
    const id = this.data()['presetId'];
    return typeof id === 'string' ? findMcpPreset(id) : undefined;
  });
  readonly transport = computed(() => (this.data()['transport'] === 'sse' ? 'sse' : 'stdio'));
  readonly transportClass = computed(() => mcpTransportClass(this.data()['transport'], this.data()['authMode']));
  readonly transportIcon = computed(() => MCP_TRANSPORT_ICONS[this.transportClass()]);
  readonly transportTooltip = computed(() => MCP_TRANSPORT_TOOLTIPS[this.transportClass()]);
  readonly args = computed(() => {
    const args = this.data()['args'];
    return Array.isArray(args) ? args.map((a) => (typeof a === 'string' ? a : '')) : [];
  });
  readonly fixedArgs = computed(() => this.preset()?.args?.length ?? 0);
  readonly fixedUrl = computed(() => {
    const preset = this.preset();
    return preset?.transport === 'sse' && preset.url ? preset.url : null;
  });
  readonly flags = this.settings.mcpSecretsConfigured;
  readonly secretStatus = computed(() => {
    const preset = this.preset();
    return preset ? presetSecretStatus(this.node().id, preset, this.flags()) : null;
  });
  readonly oauth = computed(() =>
    oauthView(this.preset(), {
      connected: this.connected(),
      ownClient: this.ownClient(),
      panelOpen: this.panelOpen(),
      connecting: this.connecting(),
      url: this.fixedUrl() ?? this.text('url'),
    }),
  );
  readonly redirectUri = computed(() => this.oauthService.redirectUriHint());

  private readonly nodeId = computed(() => this.node().id);
  private readonly envKeys = computed(() => {
    const keys = this.data()['envKeys'];
    return Array.isArray(keys) ? keys.filter((k): k is string => typeof k === 'string') : [];
  });

  constructor() {
    effect(() => {
      const id = this.nodeId();
      untracked(() => this.resetFor(id));
    });
    effect(() => {
      const id = this.nodeId();
      const keys = this.envKeys();
      const presetId = this.preset()?.id;
      if (this.part() !== 'mcp-server' || keys.length === 0) return;
      untracked(() => {
        void this.settings.refreshMcpSecretFlags(id, keys).catch((error) => this.reportFailure(error));
        if (presetId) void this.settings.refreshPresetSecretFlags(presetId, keys).catch((error) => this.reportFailure(error));
      });
    });
  }

  id(field: string): string {
    return `${this.scope()}-tool-${field}`;
  }

  text(key: string): string {
    return textOf(this.data(), key);
  }

  secretRow(field: McpEnvField, variant: SecretRowVariant) {
    return secretRowState(this.node().id, this.preset()?.id ?? '', field, this.flags(), variant);
  }

  typedSecret(name: string): string {
    return this.typed()[name] ?? '';
  }

  hasTyped(name: string): boolean {
    return name in this.typed();
  }

  typeSecret(name: string, value: string): void {
    this.typed.update((typed) => ({ ...typed, [name]: value ?? '' }));
  }

  async saveSecret(name: string): Promise<void> {
    if (!this.hasTyped(name)) return;
    const value = this.typed()[name];
    const nodeId = this.node().id;
    try {
      await this.settings.setMcpSecret(nodeId, name, value);
      this.forget(name);
      this.toast.success(secretSavedTitle(value), name);
    } catch (error) {
      this.toast.error('Could not save secret', failureText(error));
    }
  }

  async removeSecret(name: string): Promise<void> {
    try {
      await this.settings.clearMcpSecret(this.node().id, name);
      this.toast.success('Secret removed', name);
    } catch (error) {
      this.toast.error('Could not remove secret', failureText(error));
    }
  }

  openIntegrations(): void {
    this.settingsDialog.open('integrations');
  }

  async openRegistration(template: string): Promise<void> {
    try {
      await this.oauthService.openExternal(registrationUrl(template, this.redirectUri()));
    } catch (error) {
      this.toast.error('Could not open the page', failureText(error));
    }
  }

  async copyRedirect(): Promise<void> {
    try {
      await navigator.clipboard.writeText(this.redirectUri());
      this.toast.success('Redirect URI copied', this.redirectUri());
    } catch {
      this.toast.error('Could not copy', 'Copy it manually from the field.');
    }
  }

  async saveClient(): Promise<void> {
    const check = clientSaveCheck(this.preset(), this.clientId(), this.clientSecret());
    if (check.kind === 'ignore') return;
    if (check.kind === 'secret-required') {
      this.toast.error('Client secret required', 'This provider requires a client secret — generate one on the OAuth app page.');
      return;
    }
    try {
      await this.oauthService.setClientCredentials(this.node().id, check.clientId, check.secret);
      this.ownClient.set(true);
      this.clientId.set('');
      this.clientSecret.set('');
      this.panelOpen.set(false);
      this.toast.success('OAuth app saved', 'Now click Connect to sign in.');
    } catch (error) {
      this.toast.error('Could not save credentials', failureText(error));
    }
  }

  async connect(): Promise<void> {
    if (this.oauth().connectDisabled) return;
    const node = this.node();
    this.connecting.set(true);
    try {
      await this.oauthService.connect(node.id, this.fixedUrl() ?? this.text('url').trim(), {
        fallbackClient: fallbackClient(this.preset()),
      });
      if (this.node().id === node.id) this.connected.set(true);
      this.toast.success('Connected', node.name);
    } catch (error) {
      this.toast.error('Could not connect', failureText(error));
    } finally {
      this.connecting.set(false);
    }
  }

  async disconnect(): Promise<void> {
    const node = this.node();
    try {
      await this.oauthService.disconnect(node.id);
      if (this.node().id === node.id) this.connected.set(false);
      this.toast.success('Disconnected', node.name);
    } catch (error) {
      this.toast.error('Could not disconnect', failureText(error));
    }
  }

  addParam(): void {
    this.patch({ params: withAddedToolParam(rowsOf<HttpToolParam>(this.current(), 'params')) });
  }

  editParam(index: number, partial: Partial<HttpToolParam>): void {
    this.patch({ params: withRowPatched(rowsOf<HttpToolParam>(this.current(), 'params'), index, partial) });
  }

  removeParam(index: number): void {
    this.patch({ params: withoutRow(rowsOf<HttpToolParam>(this.current(), 'params'), index) });
  }

  setArg(index: number, value: string): void {
    const args = [...this.currentArgs()];
    while (args.length <= index) args.push('');
    args[index] = value;
    this.patch({ args });
  }

  addArg(): void {
    this.patch({ args: [...this.currentArgs(), ''] });
  }

  removeArg(index: number): void {
    this.patch({ args: withoutRow(this.currentArgs(), index) });
  }

  patch(partial: Record<string, unknown>): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }

  private currentArgs(): string[] {
    const args = this.current()['args'];
    return Array.isArray(args) ? args.map((a) => (typeof a === 'string' ? a : '')) : [];
  }

  private current(): Record<string, unknown> {
    return storedData(this.workflows.graph(), this.node());
  }

  /** A failed read of the stored state leaves the form as it was and says why. */
  private reportFailure(error: unknown): void {
    this.toast.error('Could not read the stored credentials', failureText(error));
  }

  private forget(name: string): void {
    this.typed.update((typed) => {
      const next = { ...typed };
      delete next[name];
      return next;
    });
  }

  /** A newly shown node starts with nothing typed, everything closed, and its own sign-in state. */
  private resetFor(nodeId: string): void {
    this.typed.set({});
    this.advanced.set(false);
    this.clientId.set('');
    this.clientSecret.set('');
    this.panelOpen.set(false);
    this.connected.set(false);
    this.ownClient.set(false);
    this.connecting.set(false);
    if (this.part() !== 'mcp-server' || this.data()['authMode'] !== 'oauth') return;
    void this.oauthService.isConnected(nodeId).then(
      (connected) => this.nodeId() === nodeId && this.connected.set(connected),
      (error) => this.reportFailure(error),
    );
    void this.oauthService.hasClientCredentials(nodeId).then(
      (own) => this.nodeId() === nodeId && this.ownClient.set(own),
      (error) => this.reportFailure(error),
    );
  }
}
