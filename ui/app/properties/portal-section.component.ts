import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { CloudDeployService, slugify } from '../cloud';
import { ToastService } from '../frame';
import { McpOAuthService } from '../tools';
import { WorkflowService, type WorkflowNode } from '../workflow';
import { IconButton, RowList, RowTemplate } from './row-list.component';
import {
  PORTAL_ACCESS,
  PORTAL_FIELD_TYPES,
  PORTAL_MODES,
  PORTAL_RATE,
  PORTAL_THEMES,
  commaItems,
  embedOriginsEntry,
  hasListedOrigin,
  portalFieldsOf,
  portalRateEntry,
  responderChoice,
  responderOptions,
  slugInput,
  storedData,
  textOf,
  withAddedPortalField,
  withRowMoved,
  withRowPatched,
  withoutRow,
  type PortalField,
} from './logic';

/** A portal trigger: how the visitor page presents, its address, form fields, who answers and who may reach it. */
@Component({
  selector: 'app-portal-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, InputNumber, InputText, Select, Textarea, IconButton, RowList, RowTemplate],
  styleUrl: './inspector.css',
  template: `
    <span class="zelkor-props__label">Presents as</span>
    <div class="zelkor-props__row" role="group" aria-label="Presents as">
      @for (mode of modes; track mode.value) {
        <button
          type="button"
          class="zelkor-props__button"
          [class.zelkor-props__button--on]="portalMode() === mode.value"
          [attr.aria-pressed]="portalMode() === mode.value"
          (click)="patch({ mode: mode.value })"
          [disabled]="readOnly()"
        >
          {{ mode.label }}
        </button>
      }
    </div>
    @if (portalMode() === 'form') {
      <p class="zelkor-props__hint">Submitted values reach the prompts as {{ '{{' }}fields.key{{ '}}' }}.</p>
    } @else {
      <p class="zelkor-props__hint">
        Each message runs the workflow. Earlier turns reach the prompts as the placeholder {{ '{{' }}history{{ '}}' }}.
      </p>
    }

    <label class="zelkor-props__label" [for]="id('slug')">Public address</label>
    <div class="zelkor-props__row">
      <input
        pInputText
        class="zelkor-props__input"
        [id]="id('slug')"
        placeholder="customer-intake"
        [ngModel]="text('slug')"
        (ngModelChange)="setSlug($event, slugField)"
        #slugField
        [disabled]="readOnly()"
      />
      <button appIconButton="wand" label="Suggest from the workflow name" (click)="suggestSlug()" [disabled]="readOnly()"></button>
    </div>
    @if (portalAddress(); as url) {
      <div class="zelkor-props__row">
        <input pInputText class="zelkor-props__input" readonly aria-label="Portal address" [value]="url" />
        <button appIconButton="copy" label="Copy address" (click)="copy(url)"></button>
        <button appIconButton="external-link" label="Open portal" (click)="openPortal(url)"></button>
      </div>
    }
    @if (text('slug').trim() !== '') {
      <p class="zelkor-props__hint">Live once you publish from the Portal panel.</p>
    } @else {
      <p class="zelkor-props__hint">Lower-case letters, numbers and dashes. Assigned automatically if you leave it empty.</p>
    }

    <label class="zelkor-props__label" [for]="id('title')">Heading</label>
    <input
      pInputText
      class="zelkor-props__input"
      [id]="id('title')"
      placeholder="Ask our support assistant"
      [ngModel]="text('title')"
      (ngModelChange)="patch({ title: $event })"
      [disabled]="readOnly()"
    />
    <label class="zelkor-props__label" [for]="id('greeting')">Opening message (markdown)</label>
    <textarea
      pTextarea
      rows="3"
      class="zelkor-props__input"
      [id]="id('greeting')"
      placeholder="Hi! Tell me what you need and I'll take it from there."
      [ngModel]="text('greeting')"
      (ngModelChange)="patch({ greeting: $event })"
      [disabled]="readOnly()"
    ></textarea>

    @if (portalMode() === 'form') {
      <app-row-list heading="Fields" addText="Add a field" [disabled]="readOnly()" (add)="addField()">
        <ng-template [appRowOf]="fields()" let-field let-i="index" let-first="first" let-last="last">
          <div class="zelkor-props__group">
            <div class="zelkor-props__row">
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="Label"
                [attr.aria-label]="'Field ' + (i + 1) + ' label'"
                [ngModel]="field.label"
                (ngModelChange)="editField(i, { label: $event })"
                [disabled]="readOnly()"
              />
              <button appIconButton="arrow-up" label="Move up" [disabled]="first || readOnly()" (click)="moveField(i, -1)"></button>
              <button appIconButton="arrow-down" label="Move down" [disabled]="last || readOnly()" (click)="moveField(i, 1)"></button>
              <button appIconButton="trash" label="Remove field" (click)="removeField(i)" [disabled]="readOnly()"></button>
            </div>
            <div class="zelkor-props__row">
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="key"
                [attr.aria-label]="'Field ' + (i + 1) + ' key'"
                [ngModel]="field.key"
                (ngModelChange)="editField(i, { key: $event })"
                [disabled]="readOnly()"
              />
              <p-select
                [options]="fieldTypes"
                optionLabel="label"
                optionValue="value"
                appendTo="body"
                [ariaLabel]="'Field ' + (i + 1) + ' type'"
                [ngModel]="field.type"
                (ngModelChange)="editField(i, { type: $event })"
                [disabled]="readOnly()"
              />
            </div>
            @if (field.type === 'select') {
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="Sales, Support, Billing"
                [attr.aria-label]="'Field ' + (i + 1) + ' options'"
                [ngModel]="(field.options ?? []).join(', ')"
                (ngModelChange)="editField(i, { options: commaItems($event) })"
                [disabled]="readOnly()"
              />
            }
            <div class="zelkor-props__check">
              <p-checkbox
                [inputId]="id('field-required-' + i)"
                [binary]="true"
                [ngModel]="field.required === true"
                (ngModelChange)="editField(i, { required: $event === true })"
                [disabled]="readOnly()"
              />
              <label [for]="id('field-required-' + i)">Required</label>
            </div>
          </div>
        </ng-template>
      </app-row-list>
      @if (fields().length === 0) {
        <p class="zelkor-props__hint">Add at least one field for a form portal.</p>
      } @else {
        <p class="zelkor-props__hint">Any prompt reaches a value as {{ '{{' }}fields.key{{ '}}' }}.</p>
      }
    }

    <label class="zelkor-props__label" [for]="id('responder')">Who answers</label>
    <p-select
      fluid
      [inputId]="id('responder')"
      [options]="responders()"
      optionLabel="label"
      optionValue="value"
      appendTo="body"
      [ngModel]="text('responderNodeId')"
      (ngModelChange)="patch({ responderNodeId: responderChoice($event) })"
      [disabled]="readOnly()"
    />
    <p class="zelkor-props__hint">
      Only this node's answer reaches the visitor. Every other agent's output stays private, so internal reasoning is never published.
    </p>

    <label class="zelkor-props__label" [for]="id('access')">Who can reach it</label>
    <p-select
      fluid
      [inputId]="id('access')"
      [options]="access"
      optionLabel="label"
      optionValue="value"
      appendTo="body"
      [ngModel]="text('access') || 'public'"
      (ngModelChange)="patch({ access: $event })"
      [disabled]="readOnly()"
    />
    @if (text('access') === 'token') {
      <p class="zelkor-props__hint">Visitors must append an access key you mint in the Portal panel.</p>
    } @else {
      <p class="zelkor-props__hint">Anyone who has the link can use this workflow. It spends your model budget.</p>
    }
    <label class="zelkor-props__label" [for]="id('rate')">Messages per minute, per visitor</label>
    <p-inputnumber
      fluid
      [inputId]="id('rate')"
      [min]="rate.min"
      [max]="rate.max"
      [useGrouping]="false"
      [showButtons]="false"
      [maxFractionDigits]="0"
      [ngModel]="rateShown()"
      (ngModelChange)="patch({ rateLimitPerMin: portalRateEntry($event) })"
      [disabled]="readOnly()"
    />

    <span class="zelkor-props__label">Appearance</span>
    <p-select
      fluid
      [inputId]="id('theme')"
      ariaLabel="Theme"
      [options]="themes"
      optionLabel="label"
      optionValue="value"
      appendTo="body"
      [ngModel]="text('theme') || 'auto'"
      (ngModelChange)="patch({ theme: $event })"
      [disabled]="readOnly()"
    />
    <div class="zelkor-props__check">
      <p-checkbox
        [inputId]="id('branding')"
        [binary]="true"
        [ngModel]="data()['showBranding'] !== false"
        (ngModelChange)="patch({ showBranding: $event === true })"
        [disabled]="readOnly()"
      />
      <label [for]="id('branding')">Show "Powered by Zelkor"</label>
    </div>

    <span class="zelkor-props__label">Embed on a website</span>
    <div class="zelkor-props__check">
      <p-checkbox
        [inputId]="id('embed')"
        [binary]="true"
        [ngModel]="data()['embedEnabled'] === true"
        (ngModelChange)="patch({ embedEnabled: $event === true })"
        [disabled]="readOnly()"
      />
      <label [for]="id('embed')">Allow this portal to be embedded</label>
    </div>
    @if (data()['embedEnabled'] === true) {
      <label class="zelkor-props__label" [for]="id('origins')">Allowed websites</label>
      <input
        pInputText
        class="zelkor-props__input"
        [id]="id('origins')"
        placeholder="https://www.example.com, https://help.example.com"
        [ngModel]="origins()"
        (ngModelChange)="patch({ embedOrigins: embedOriginsEntry($event) })"
        [disabled]="readOnly()"
      />
      @if (listedOrigin()) {
        <p class="zelkor-props__hint">Only these sites can embed it. Everything else is blocked by the browser.</p>
      } @else {
        <p class="zelkor-props__hint">
          <strong>Any website</strong> can embed this portal. List the sites you trust, separated by commas, to lock it down.
        </p>
      }
      <label class="zelkor-props__label" [for]="id('embed-label')">Button label</label>
      <input
        pInputText
        class="zelkor-props__input"
        [id]="id('embed-label')"
        placeholder="Chat with us"
        [ngModel]="text('embedLabel')"
        (ngModelChange)="patch({ embedLabel: $event })"
        [disabled]="readOnly()"
      />
      <p class="zelkor-props__hint">Copy the snippet from the Portal panel once you have published.</p>
    } @else {
      <p class="zelkor-props__hint">
        Off by default: the page refuses to load inside a frame, which stops other sites wrapping it to trick your visitors.
      </p>
    }
  `,
})
export class PortalSection {
  private readonly workflows = inject(WorkflowService);
  private readonly cloud = inject(CloudDeployService);
  private readonly oauth = inject(McpOAuthService);
  private readonly toast = inject(ToastService);

  readonly node = input.required<WorkflowNode>();
  readonly scope = input('panel');

  readonly readOnly = this.workflows.activeReadOnly;
  readonly modes = PORTAL_MODES;
  readonly access = [...PORTAL_ACCESS];
  readonly themes = [...PORTAL_THEMES];
  readonly fieldTypes = [...PORTAL_FIELD_TYPES];
  readonly rate = PORTAL_RATE;
  readonly commaItems = commaItems;
  readonly embedOriginsEntry = embedOriginsEntry;
  readonly portalRateEntry = portalRateEntry;
  readonly responderChoice = responderChoice;

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly portalMode = computed(() => (this.data()['mode'] === 'form' ? 'form' : 'chat'));
  readonly fields = computed(() => portalFieldsOf(this.data()));
  readonly responders = computed(() => responderOptions(this.workflows.graph()));
  readonly rateShown = computed(() => portalRateEntry(this.data()['rateLimitPerMin']));
  readonly origins = computed(() => {
    const origins = this.data()['embedOrigins'];
    return Array.isArray(origins) ? origins.join(', ') : '';
  });
  readonly listedOrigin = computed(() => hasListedOrigin(this.data()));
  readonly portalAddress = computed(() => {
    const slug = this.text('slug').trim();
    return slug ? this.cloud.portalUrl(slug) : null;
  });

  id(field: string): string {
    return `${this.scope()}-portal-${field}`;
  }

  text(key: string): string {
    return textOf(this.data(), key);
  }

  /** The field shows what was stored, so a typed capital or symbol turns into its slug form at once. */
  setSlug(typed: string, field: HTMLInputElement): void {
    const slug = slugInput(typed);
    this.patch({ slug });
    if (field.value !== slug) field.value = slug;
  }

  suggestSlug(): void {
    const slug = slugify(this.workflows.activeDoc()?.name ?? '');
    if (!slug) {
      this.toast.warning('Name this workflow first', 'The address is derived from the workflow name.');
      return;
    }
    this.patch({ slug });
  }

  async copy(url: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(url);
      this.toast.success('Portal address copied', url);
    } catch {
      this.toast.error('Could not copy', 'Copy the address from the field instead.');
    }
  }

  async openPortal(url: string): Promise<void> {
    try {
      await this.oauth.openExternal(url);
    } catch {
      this.toast.error('Could not open the portal', url);
    }
  }

  addField(): void {
    this.patch({ fields: withAddedPortalField(this.currentFields()) });
  }

  editField(index: number, partial: Partial<PortalField>): void {
    this.patch({ fields: withRowPatched(this.currentFields(), index, partial) });
  }

  moveField(index: number, delta: -1 | 1): void {
    this.patch({ fields: withRowMoved(this.currentFields(), index, delta) });
  }

  removeField(index: number): void {
    this.patch({ fields: withoutRow(this.currentFields(), index) });
  }

  patch(partial: Record<string, unknown>): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }

  private currentFields(): PortalField[] {
    return portalFieldsOf(storedData(this.workflows.graph(), this.node()));
  }
}
