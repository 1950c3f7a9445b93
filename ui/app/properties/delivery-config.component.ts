import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { WorkflowService, type WorkflowNode } from '../workflow';
import {
  ATTACHMENT_LIMIT_OPTIONS,
  BODY_FORMAT_OPTIONS,
  LAYOUT_LIMITS,
  PAGE_SIZE_OPTIONS,
  STATE_LIST_LIMIT,
  blankRemoves,
  commaList,
  deliveryPartOf,
  mergedLayout,
  numberEntry,
  multipartFieldsText,
  multipartFilesText,
  withMultipartLines,
} from './logic';

type Data = Record<string, unknown>;

/**
 * How a step delivers: e-mail details and the idempotency key of Notify, document and page layout of Render
 * Document, the listing of State List, and the text and file parts of a multipart HTTP body.
 */
@Component({
  selector: 'app-delivery-config',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, InputNumber, InputText, Select, Textarea],
  styleUrl: './inspector.css',
  template: `
    @switch (part()) {
      @case ('notification') {
        <div class="zelkor-props__subhead"><span>Delivery</span></div>
        @if (data()['channel'] === 'email') {
          <label class="zelkor-props__label" [for]="id('from')">From</label>
          <input
            pInputText
            class="zelkor-props__input"
            [id]="id('from')"
            placeholder="Connection default sender"
            [ngModel]="str('from')"
            (ngModelChange)="patch({ from: blankRemoves($event) })"
            [disabled]="readOnly()"
          />
          <label class="zelkor-props__label" [for]="id('reply-to')">Reply to</label>
          <input
            pInputText
            class="zelkor-props__input"
            [id]="id('reply-to')"
            placeholder="Optional"
            [ngModel]="str('replyTo')"
            (ngModelChange)="patch({ replyTo: blankRemoves($event) })"
            [disabled]="readOnly()"
          />
          <label class="zelkor-props__label" [for]="id('cc')">Cc</label>
          <input
            pInputText
            class="zelkor-props__input"
            [id]="id('cc')"
            placeholder="Comma-separated, optional"
            [ngModel]="str('cc')"
            (ngModelChange)="patch({ cc: blankRemoves($event) })"
            [disabled]="readOnly()"
          />
          <label class="zelkor-props__label" [for]="id('body-format')">Body format</label>
          <p-select
            fluid
            [inputId]="id('body-format')"
            [options]="bodyFormats()"
            optionLabel="label"
            optionValue="value"
            appendTo="body"
            [ngModel]="str('bodyFormat') || 'markdown'"
            (ngModelChange)="patch({ bodyFormat: $event })"
            [disabled]="readOnly()"
          />
          <label class="zelkor-props__label" [for]="id('attachments')">Attachments</label>
          <input
            pInputText
            class="zelkor-props__input"
            [id]="id('attachments')"
            placeholder="document, files"
            [ngModel]="attachmentsText()"
            (ngModelChange)="patch({ attachments: commaList($event) })"
            [disabled]="readOnly()"
          />
          <p class="zelkor-props__hint">Payload paths holding a file from an earlier step, such as Render Document.</p>
          <label class="zelkor-props__label" [for]="id('attachment-limit')">Over the size limit</label>
          <p-select
            fluid
            [inputId]="id('attachment-limit')"
            [options]="attachmentLimits()"
            optionLabel="label"
            optionValue="value"
            appendTo="body"
            [ngModel]="str('attachmentLimit') || 'fail'"
            (ngModelChange)="patch({ attachmentLimit: $event })"
            [disabled]="readOnly()"
          />
        }
        <label class="zelkor-props__label" [for]="id('idempotency-key')">Idempotency key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('idempotency-key')"
          placeholder="send:{{ '{{' }}id{{ '}}' }}"
          [ngModel]="str('idempotencyKey')"
          (ngModelChange)="patch({ idempotencyKey: blankRemoves($event) })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          A message whose key this workflow already sent is skipped, so a retry or a re-run never sends it twice.
        </p>
      }
      @case ('document') {
        <div class="zelkor-props__subhead"><span>Document</span></div>
        <label class="zelkor-props__label" [for]="id('markdown')">Markdown</label>
        <textarea
          pTextarea
          rows="5"
          class="zelkor-props__input"
          [id]="id('markdown')"
          placeholder="{{ '{{' }}report{{ '}}' }}"
          [ngModel]="str('markdown')"
          (ngModelChange)="patch({ markdown: $event })"
          [disabled]="readOnly()"
        ></textarea>
        <p class="zelkor-props__hint">A template; a single {{ '{{' }}field{{ '}}' }} reads markdown from the payload.</p>
        <label class="zelkor-props__label" [for]="id('file-name')">File name</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('file-name')"
          placeholder="Report {{ '{{' }}month{{ '}}' }}"
          [ngModel]="str('fileName')"
          (ngModelChange)="patch({ fileName: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('title')">Title</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('title')"
          placeholder="Optional document title"
          [ngModel]="str('title')"
          (ngModelChange)="patch({ title: blankRemoves($event) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('page-size')">Page size</label>
        <p-select
          fluid
          [inputId]="id('page-size')"
          [options]="pageSizes()"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="layoutValue('pageSize') ?? 'a4'"
          (ngModelChange)="patchLayout({ pageSize: $event })"
          [disabled]="readOnly()"
        />
        <div class="zelkor-props__pair">
          <div>
            <label class="zelkor-props__label" [for]="id('margin')">Margin (mm)</label>
            <p-inputnumber
              fluid
              [inputId]="id('margin')"
              placeholder="18"
              [useGrouping]="false"
              [showButtons]="false"
              [maxFractionDigits]="1"
              [min]="limits.marginMm.min"
              [max]="limits.marginMm.max"
              [ngModel]="layoutValue('marginMm') ?? null"
              (ngModelChange)="setLayoutNumber('marginMm', $event, limits.marginMm)"
              [disabled]="readOnly()"
            />
          </div>
          <div>
            <label class="zelkor-props__label" [for]="id('font-size')">Font size (pt)</label>
            <p-inputnumber
              fluid
              [inputId]="id('font-size')"
              placeholder="10.5"
              [useGrouping]="false"
              [showButtons]="false"
              [maxFractionDigits]="1"
              [min]="limits.fontSize.min"
              [max]="limits.fontSize.max"
              [ngModel]="layoutValue('fontSize') ?? null"
              (ngModelChange)="setLayoutNumber('fontSize', $event, limits.fontSize, 1)"
              [disabled]="readOnly()"
            />
          </div>
        </div>
        <label class="zelkor-props__label" [for]="id('accent-color')">Accent colour</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('accent-color')"
          placeholder="#1f4e79"
          [ngModel]="layoutValue('accentColor') ?? ''"
          (ngModelChange)="patchLayout({ accentColor: $event.trim() || undefined })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-key')"
          placeholder="document"
          [ngModel]="str('resultKey')"
          (ngModelChange)="patch({ resultKey: blankRemoves($event) })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          The PDF is stored with the run and can be downloaded from the Runs panel. The payload carries only a reference to it.
        </p>
      }
      @case ('state-listing') {
        <div class="zelkor-props__subhead"><span>Listing</span></div>
        <label class="zelkor-props__label" [for]="id('prefix')">Key prefix</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('prefix')"
          placeholder="open:"
          [ngModel]="str('prefix')"
          (ngModelChange)="patch({ prefix: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('limit')">Limit</label>
        <p-inputnumber
          fluid
          [inputId]="id('limit')"
          placeholder="100"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          [min]="listLimit.min"
          [max]="listLimit.max"
          [ngModel]="num('limit')"
          (ngModelChange)="setNumber('limit', $event, listLimit, 0)"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-key')"
          placeholder="entries"
          [ngModel]="str('resultKey')"
          (ngModelChange)="patch({ resultKey: blankRemoves($event) })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Each entry carries its key, value, last update and expiry. Internal keys (claims, watermarks, fixtures) are never listed.
        </p>
      }
      @case ('multipart') {
        <label class="zelkor-props__label" [for]="id('multipart-fields')">Text fields</label>
        <textarea
          pTextarea
          rows="3"
          class="zelkor-props__input"
          [id]="id('multipart-fields')"
          placeholder="title = {{ '{{' }}name{{ '}}' }}"
          [ngModel]="fieldsText()"
          (ngModelChange)="patchMultipart('fields', $event)"
          [disabled]="readOnly()"
        ></textarea>
        <label class="zelkor-props__label" [for]="id('multipart-files')">File parts</label>
        <textarea
          pTextarea
          rows="2"
          class="zelkor-props__input"
          [id]="id('multipart-files')"
          placeholder="file = document"
          [ngModel]="filesText()"
          (ngModelChange)="patchMultipart('files', $event)"
          [disabled]="readOnly()"
        ></textarea>
        <p class="zelkor-props__hint">
          One part per line as name = value. A file part names the payload path of a file an earlier step produced, such as Render Document.
        </p>
      }
    }
  `,
})
export class DeliveryConfig {
  private readonly workflows = inject(WorkflowService);

  readonly node = input.required<WorkflowNode>();
  readonly scope = input('panel');

  // Read when drawn: a field set from an imported constant can come out undefined in the bundled tests.
  readonly bodyFormats = computed(() => [...BODY_FORMAT_OPTIONS]);
  // Read when drawn: a field set from an imported constant can come out undefined in the bundled tests.
  readonly attachmentLimits = computed(() => [...ATTACHMENT_LIMIT_OPTIONS]);
  // Read when drawn: a field set from an imported constant can come out undefined in the bundled tests.
  readonly pageSizes = computed(() => [...PAGE_SIZE_OPTIONS]);
  get limits() {
    return LAYOUT_LIMITS;
  }
  get listLimit() {
    return STATE_LIST_LIMIT;
  }
  get blankRemoves() {
    return blankRemoves;
  }
  get commaList() {
    return commaList;
  }

  readonly readOnly = this.workflows.activeReadOnly;
  readonly data = computed<Data>(() => this.node().data ?? {});
  readonly part = computed(() => deliveryPartOf(this.node().kind, this.data()));
  readonly attachmentsText = computed(() => {
    const list = this.data()['attachments'];
    return Array.isArray(list) ? list.join(', ') : '';
  });
  readonly fieldsText = computed(() => multipartFieldsText(this.data()['multipart']));
  readonly filesText = computed(() => multipartFilesText(this.data()['multipart']));

  id(name: string): string {
    return `${this.scope()}-dlv-${name}`;
  }

  str(key: string): string {
    const value = this.data()[key];
    return typeof value === 'string' ? value : '';
  }

  num(key: string): number | null {
    const value = this.data()[key];
    return typeof value === 'number' ? value : null;
  }

  layoutValue(key: string): unknown {
    const layout = this.data()['layout'];
    return typeof layout === 'object' && layout !== null ? (layout as Data)[key] : undefined;
  }

  setNumber(key: string, typed: unknown, bounds: { min: number; max: number }, decimals?: number): void {
    const entry = numberEntry(typed, bounds, decimals);
    if (entry) this.patch({ [key]: entry.value });
  }

  setLayoutNumber(key: string, typed: unknown, bounds: { min: number; max: number }, decimals?: number): void {
    const entry = numberEntry(typed, bounds, decimals);
    if (entry) this.patchLayout({ [key]: entry.value });
  }

  patch(partial: Data): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }

  patchLayout(change: Data): void {
    this.patch({ layout: mergedLayout(this.data()['layout'], change) });
  }

  patchMultipart(list: 'fields' | 'files', text: string): void {
    this.patch({ multipart: withMultipartLines(this.data()['multipart'], list, text) });
  }
}
