import { ChangeDetectionStrategy, Component, computed, effect, inject, input, untracked } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { PanelLayoutService } from '../frame';
import { WorkflowService, type WorkflowNode } from '../workflow';
import { DeliveryConfig } from './delivery-config.component';
import { IconButton, RowList, RowTemplate } from './row-list.component';
import { ExpressionCheckService } from './expression-check.service';
import {
  BODY_MODES,
  FIXTURE_MODES,
  HTTP_STEP_METHODS,
  MAX_PAGES,
  PAGINATION_MODES,
  RESPONSE_MODES,
  RETRY_ATTEMPTS,
  RETRY_ON,
  SQL_DRIVER_OPTIONS,
  boundedEntry,
  connectionDetail,
  connectionOptions,
  maxPagesEntry,
  objectOf,
  offsetLimitEntry,
  outPortOptions,
  paginationDefaults,
  paginationModeOf,
  portChoice,
  retryPatched,
  retryShown,
  rowsOf,
  specPatched,
  storedData,
  successCodesEntry,
  successCodesShown,
  textOf,
  unknownConnectionLine,
  withRowPatched,
  withoutRow,
  type PaginationMode,
} from './logic';
import { WorkflowValidationService } from './workflow-validation.service';

export type DataStepPart = 'connection' | 'http-request' | 'sql-query' | 'fixtures' | 'retry' | 'on-error';

interface KeyValueRow {
  key: string;
  value: string;
}

interface SqlParamRow {
  name: string;
  expression: string;
}

/** The request's two lists of name and value rows, drawn alike. */
const KEY_VALUE_LISTS = [
  {
    key: 'query',
    heading: 'Query parameters',
    addLabel: 'Add a query parameter',
    rowLabel: 'Query parameter',
    keyPlaceholder: 'updated_since',
    valuePlaceholder: '{{since}}',
    removeLabel: 'Remove parameter',
    emptyHint: 'No query parameters. Values are encoded exactly once.',
  },
  {
    key: 'headers',
    heading: 'Headers',
    addLabel: 'Add a header',
    rowLabel: 'Header',
    keyPlaceholder: 'Accept',
    valuePlaceholder: 'application/json',
    removeLabel: 'Remove header',
    emptyHint: 'Non-secret headers only. Connection credentials are applied by the host and always win.',
  },
] as const;

/** The HTTP Request and SQL Query settings and the editors data steps share: connection, fixtures, retry, error port. */
@Component({
  selector: 'app-data-step-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, InputNumber, InputText, Select, Textarea, DeliveryConfig, IconButton, RowList, RowTemplate],
  styleUrl: './inspector.css',
  template: `
    @switch (part()) {
      @case ('connection') {
        <div class="zelkor-props__subhead">
          <span>Connection</span>
          <button type="button" class="zelkor-props__link-button" (click)="manageConnections()">Manage connections</button>
        </div>
        <p-select
          fluid
          [inputId]="id('connection')"
          ariaLabel="Connection"
          [editable]="true"
          [filter]="true"
          filterBy="label"
          placeholder="conn-crm"
          [options]="connections()"
          optionLabel="label"
          optionValue="id"
          optionDisabled="disabled"
          appendTo="body"
          [ngModel]="text('connectionId')"
          (ngModelChange)="setConnection($event)"
          [disabled]="readOnly()"
        >
          <ng-template #item let-option>
            <div class="zelkor-props__option">
              <span>{{ option.label }}</span>
              <span class="zelkor-props__option-detail">
                {{ detail(option) }}
                @if (option.disabled) {
                  <i class="ti ti-alert-triangle" title="Missing one or more secrets" aria-hidden="true"></i>
                }
              </span>
            </div>
          </ng-template>
        </p-select>
        @if (unknownConnection(); as line) {
          <p class="zelkor-props__issue" role="alert">{{ line }}</p>
        }
        <p class="zelkor-props__hint">
          Identifier of the stored connection supplying the base address and credentials. Secrets stay in the host secret store — never in
          the workflow file. Pick a listed connection or type an id directly; a greyed-out entry is missing a required secret.
        </p>
      }
      @case ('http-request') {
        <div class="zelkor-props__subhead"><span>Request</span></div>
        <div class="zelkor-props__row">
          <p-select
            [inputId]="id('method')"
            ariaLabel="HTTP method"
            [options]="methods"
            appendTo="body"
            [ngModel]="text('method') || 'GET'"
            (ngModelChange)="patch({ method: $event })"
            [disabled]="readOnly()"
          />
          <input
            pInputText
            class="zelkor-props__input"
            aria-label="Request URL or path"
            placeholder="/v1/contacts?since={{ '{{' }}since{{ '}}' }}"
            [ngModel]="text('url')"
            (ngModelChange)="patch({ url: $event })"
            [disabled]="readOnly()"
          />
        </div>
        <p class="zelkor-props__hint">
          A path is appended to the connection's base address; an absolute URL is used as given. {{ '{{' }}field{{ '}}' }} placeholders
          interpolate against the incoming payload.
        </p>

        @for (list of keyValueLists; track list.key) {
          <app-row-list [heading]="list.heading" [addLabel]="list.addLabel" [disabled]="readOnly()" (add)="addRow(list.key)">
            <ng-template [appRowOf]="keyValueRows(list.key)" let-row let-i="index">
              <div class="zelkor-props__row">
                <input
                  pInputText
                  class="zelkor-props__input"
                  [placeholder]="list.keyPlaceholder"
                  [attr.aria-label]="list.rowLabel + ' ' + (i + 1) + ' name'"
                  [ngModel]="row.key"
                  (ngModelChange)="editRow(list.key, i, { key: $event })"
                  [disabled]="readOnly()"
                />
                <input
                  pInputText
                  class="zelkor-props__input"
                  [placeholder]="list.valuePlaceholder"
                  [attr.aria-label]="list.rowLabel + ' ' + (i + 1) + ' value'"
                  [ngModel]="row.value"
                  (ngModelChange)="editRow(list.key, i, { value: $event })"
                  [disabled]="readOnly()"
                />
                <button appIconButton="trash" [label]="list.removeLabel" (click)="removeRow(list.key, i)" [disabled]="readOnly()"></button>
              </div>
            </ng-template>
            <p class="zelkor-props__hint">{{ list.emptyHint }}</p>
          </app-row-list>
        }

        <label class="zelkor-props__label" [for]="id('body-mode')">Body</label>
        <p-select
          fluid
          [inputId]="id('body-mode')"
          [options]="bodyModes"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="bodyMode()"
          (ngModelChange)="patch({ bodyMode: $event })"
          [disabled]="readOnly()"
        />
        @if (bodyMode() === 'multipart') {
          <app-delivery-config [node]="node()" [scope]="scope()" />
        } @else if (bodyMode() !== 'none') {
          <textarea
            pTextarea
            rows="4"
            class="zelkor-props__input"
            aria-label="Request body template"
            placeholder="JSON body — payload placeholders interpolate before sending"
            [ngModel]="text('body')"
            (ngModelChange)="patch({ body: $event })"
            [disabled]="readOnly()"
          ></textarea>
          <p class="zelkor-props__hint">
            A JSON body is rendered and parsed before anything is sent, so a broken template fails the node instead of reaching the API.
          </p>
        }

        <label class="zelkor-props__label" [for]="id('response-mode')">Response</label>
        <p-select
          fluid
          [inputId]="id('response-mode')"
          [options]="responseModes"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('responseMode') || 'json'"
          (ngModelChange)="patch({ responseMode: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('success-codes')">Extra success codes</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('success-codes')"
          placeholder="404, 409"
          [ngModel]="successCodes()"
          (ngModelChange)="patch({ successCodes: successCodesEntry($event) })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">Comma-separated status codes treated as success alongside 2xx.</p>
        <label class="zelkor-props__label" [for]="id('result-path')">Result path</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-path')"
          placeholder="data.items"
          [ngModel]="text('resultPath')"
          (ngModelChange)="patch({ resultPath: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-key')"
          placeholder="contacts (empty replaces the payload)"
          [ngModel]="text('resultKey')"
          (ngModelChange)="patch({ resultKey: $event })"
          [disabled]="readOnly()"
        />

        <label class="zelkor-props__label" [for]="id('pagination')">Pagination</label>
        <p-select
          fluid
          [inputId]="id('pagination')"
          [options]="paginationModes"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="pagination()"
          (ngModelChange)="setPagination($event)"
          [disabled]="readOnly()"
        />
        @switch (pagination()) {
          @case ('cursor') {
            <label class="zelkor-props__label" [for]="id('cursor-path')">Cursor path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('cursor-path')"
              placeholder="meta.next_cursor"
              [ngModel]="page('cursorPath')"
              (ngModelChange)="patchPage({ cursorPath: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('cursor-param')">Cursor parameter</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('cursor-param')"
              placeholder="cursor"
              [ngModel]="page('cursorParam')"
              (ngModelChange)="patchPage({ cursorParam: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('items-path')"
              placeholder="data"
              [ngModel]="page('itemsPath')"
              (ngModelChange)="patchPage({ itemsPath: $event })"
              [disabled]="readOnly()"
            />
          }
          @case ('page') {
            <label class="zelkor-props__label" [for]="id('page-param')">Page parameter</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('page-param')"
              placeholder="page"
              [ngModel]="page('pageParam')"
              (ngModelChange)="patchPage({ pageParam: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('size-param')">Page-size parameter</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('size-param')"
              placeholder="per_page"
              [ngModel]="page('sizeParam')"
              (ngModelChange)="patchPage({ sizeParam: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('page-size')">Page size</label>
            <p-inputnumber
              fluid
              [inputId]="id('page-size')"
              [min]="1"
              [useGrouping]="false"
              [showButtons]="false"
              [maxFractionDigits]="0"
              [ngModel]="pageNumber('pageSize')"
              (ngModelChange)="patchPage({ pageSize: bounded($event, 1) })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('start-page')">First page number</label>
            <p-inputnumber
              fluid
              [inputId]="id('start-page')"
              [min]="0"
              [useGrouping]="false"
              [showButtons]="false"
              [maxFractionDigits]="0"
              [ngModel]="pageNumber('startPage')"
              (ngModelChange)="patchPage({ startPage: bounded($event, 0) })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('items-path')"
              placeholder="results"
              [ngModel]="page('itemsPath')"
              (ngModelChange)="patchPage({ itemsPath: $event })"
              [disabled]="readOnly()"
            />
          }
          @case ('offset') {
            <label class="zelkor-props__label" [for]="id('offset-param')">Offset parameter</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('offset-param')"
              placeholder="offset"
              [ngModel]="page('offsetParam')"
              (ngModelChange)="patchPage({ offsetParam: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('limit-param')">Limit parameter</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('limit-param')"
              placeholder="limit"
              [ngModel]="page('limitParam')"
              (ngModelChange)="patchPage({ limitParam: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('limit')">Limit</label>
            <p-inputnumber
              fluid
              [inputId]="id('limit')"
              [min]="1"
              [useGrouping]="false"
              [showButtons]="false"
              [maxFractionDigits]="0"
              [ngModel]="pageNumber('limit')"
              (ngModelChange)="patchPage({ limit: offsetLimitEntry($event) })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('items-path')"
              placeholder="rows"
              [ngModel]="page('itemsPath')"
              (ngModelChange)="patchPage({ itemsPath: $event })"
              [disabled]="readOnly()"
            />
          }
          @case ('link-header') {
            <label class="zelkor-props__label" [for]="id('rel')">Link relation</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('rel')"
              placeholder="next"
              [ngModel]="page('rel')"
              (ngModelChange)="patchPage({ rel: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('items-path')"
              placeholder="items"
              [ngModel]="page('itemsPath')"
              (ngModelChange)="patchPage({ itemsPath: $event })"
              [disabled]="readOnly()"
            />
          }
        }
        @if (pagination() !== 'none') {
          <label class="zelkor-props__label" [for]="id('max-pages')">Maximum pages</label>
          <p-inputnumber
            fluid
            [inputId]="id('max-pages')"
            [min]="maxPages.min"
            [max]="maxPages.max"
            [useGrouping]="false"
            [showButtons]="false"
            [maxFractionDigits]="0"
            [ngModel]="pageNumber('maxPages')"
            (ngModelChange)="patchPage({ maxPages: maxPagesEntry($event) })"
            [disabled]="readOnly()"
          />
        }

        <label class="zelkor-props__label" [for]="id('idempotency-key')">Idempotency key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('idempotency-key')"
          placeholder="sync-{{ '{{' }}contactId{{ '}}' }}"
          [ngModel]="text('idempotencyKey')"
          (ngModelChange)="patch({ idempotencyKey: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Sent as "Idempotency-Key" and claimed in durable state, so a retried or resumed run never writes the same record twice.
        </p>
        <label class="zelkor-props__label" [for]="id('timeout')">Timeout (seconds)</label>
        <p-inputnumber
          fluid
          [inputId]="id('timeout')"
          [min]="1"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="host default"
          [ngModel]="number('timeoutSec')"
          (ngModelChange)="patch({ timeoutSec: bounded($event, 1) })"
          [disabled]="readOnly()"
        />
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('keep-request')"
            [binary]="true"
            [ngModel]="data()['persistRequestBody'] === true"
            (ngModelChange)="patch({ persistRequestBody: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('keep-request')">Keep the request body in the trace</label>
        </div>
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('keep-response')"
            [binary]="true"
            [ngModel]="data()['persistResponseBody'] === true"
            (ngModelChange)="patch({ persistResponseBody: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('keep-response')">Keep the response body in the trace</label>
        </div>
        <p class="zelkor-props__hint">Bodies are excluded from run history unless you opt in here. Redaction rules still apply.</p>
      }
      @case ('sql-query') {
        <label class="zelkor-props__label" [for]="id('driver')">Driver</label>
        <p-select
          fluid
          [inputId]="id('driver')"
          [options]="drivers"
          optionLabel="label"
          optionValue="value"
          [showClear]="true"
          placeholder="Inherit from the connection"
          appendTo="body"
          [ngModel]="text('driver') || null"
          (ngModelChange)="patch({ driver: $event || undefined })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Must match the connection's driver. Browser preview runs no SQL at all; the deployed worker supports PostgreSQL and MySQL.
        </p>
        <label class="zelkor-props__label" [for]="id('statement')">Statement</label>
        <textarea
          pTextarea
          rows="5"
          class="zelkor-props__input zelkor-props__code"
          [id]="id('statement')"
          placeholder="select id, email from contacts where updated_at > :since"
          [ngModel]="text('statement')"
          (ngModelChange)="patch({ statement: $event })"
          [disabled]="readOnly()"
        ></textarea>
        <p class="zelkor-props__hint">Named parameters (":name") only. Payload text is bound as a value and never concatenated into SQL.</p>
        <app-row-list heading="Parameters" addLabel="Add a parameter" [disabled]="readOnly()" (add)="addParam()">
          <ng-template [appRowOf]="params()" let-row let-i="index">
            <div class="zelkor-props__row">
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="since"
                [attr.aria-label]="'Parameter ' + (i + 1) + ' name'"
                [ngModel]="row.name"
                (ngModelChange)="editParam(i, { name: $event })"
                [disabled]="readOnly()"
              />
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="state.watermark"
                [attr.aria-label]="'Parameter ' + (i + 1) + ' expression'"
                [ngModel]="row.expression"
                (ngModelChange)="editParamExpression(i, $event)"
                [disabled]="readOnly()"
              />
              <button appIconButton="trash" label="Remove parameter" (click)="removeParam(i)" [disabled]="readOnly()"></button>
            </div>
            @if (issue('sql-param:' + i); as line) {
              <p class="zelkor-props__issue" role="alert">{{ line }}</p>
            }
          </ng-template>
          <p class="zelkor-props__hint">Each parameter binds an expression evaluated against the incoming payload.</p>
        </app-row-list>
        <label class="zelkor-props__label" [for]="id('max-rows')">Maximum rows</label>
        <p-inputnumber
          fluid
          [inputId]="id('max-rows')"
          [min]="1"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="connection limit"
          [ngModel]="number('maxRows')"
          (ngModelChange)="patch({ maxRows: bounded($event, 1) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('statement-timeout')">Statement timeout (ms)</label>
        <p-inputnumber
          fluid
          [inputId]="id('statement-timeout')"
          [min]="1"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="connection limit"
          [ngModel]="number('statementTimeoutMs')"
          (ngModelChange)="patch({ statementTimeoutMs: bounded($event, 1) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('sql-result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('sql-result-key')"
          placeholder="rows"
          [ngModel]="text('resultKey')"
          (ngModelChange)="patch({ resultKey: $event })"
          [disabled]="readOnly()"
        />
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('keep-rows')"
            [binary]="true"
            [ngModel]="data()['persistRows'] === true"
            (ngModelChange)="patch({ persistRows: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('keep-rows')">Keep returned rows in the trace</label>
        </div>
      }
      @case ('fixtures') {
        <label class="zelkor-props__label" [for]="id('fixtures')">Fixtures</label>
        <p-select
          fluid
          [inputId]="id('fixtures')"
          [options]="fixtureModes"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('fixtures') || 'off'"
          (ngModelChange)="patch({ fixtures: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Recorded responses are keyed by this node and its request, and are kept out of the workflow file and the run history.
        </p>
      }
      @case ('retry') {
        <label class="zelkor-props__label" [for]="id('retry-on')">Retry on</label>
        <p-select
          fluid
          [inputId]="id('retry-on')"
          [options]="retryOn"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="retry().retryOn"
          (ngModelChange)="patchRetry({ retryOn: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('attempts')">Attempts</label>
        <p-inputnumber
          fluid
          [inputId]="id('attempts')"
          [min]="attempts.min"
          [max]="attempts.max"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="3"
          [ngModel]="retry().maxAttempts"
          (ngModelChange)="patchRetry({ maxAttempts: bounded($event, attempts.min, attempts.max) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('backoff')">Backoff (ms)</label>
        <p-inputnumber
          fluid
          [inputId]="id('backoff')"
          [min]="0"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="1000"
          [ngModel]="retry().backoffMs"
          (ngModelChange)="patchRetry({ backoffMs: bounded($event, 0) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('backoff-ceiling')">Backoff ceiling (ms)</label>
        <p-inputnumber
          fluid
          [inputId]="id('backoff-ceiling')"
          [min]="0"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="30000"
          [ngModel]="retry().maxBackoffMs"
          (ngModelChange)="patchRetry({ maxBackoffMs: bounded($event, 0) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('retry-after-ceiling')">Retry-After ceiling (ms)</label>
        <p-inputnumber
          fluid
          [inputId]="id('retry-after-ceiling')"
          [min]="0"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="120000"
          [ngModel]="retry().maxRetryAfterMs"
          (ngModelChange)="patchRetry({ maxRetryAfterMs: bounded($event, 0) })"
          [disabled]="readOnly()"
        />
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('honor-retry-after')"
            [binary]="true"
            [ngModel]="retry().honorRetryAfter"
            (ngModelChange)="patchRetry({ honorRetryAfter: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('honor-retry-after')">Honour a server "Retry-After" header</label>
        </div>
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('idempotent')"
            [binary]="true"
            [ngModel]="retry().idempotent"
            (ngModelChange)="patchRetry({ idempotent: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('idempotent')">Safe to repeat (idempotent)</label>
        </div>
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('retry-disabled')"
            [binary]="true"
            [ngModel]="retry().disabled"
            (ngModelChange)="patchRetry({ disabled: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('retry-disabled')">Disable retries for this step</label>
        </div>
        <p class="zelkor-props__hint">
          A step that is not marked idempotent is retried only on failures proving the request never landed — never after a timeout or a
          5xx.
        </p>
      }
      @case ('on-error') {
        <label class="zelkor-props__label" [for]="id('on-error')">On error</label>
        <p-select
          fluid
          [inputId]="id('on-error')"
          [options]="outPorts()"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('errorPortId')"
          (ngModelChange)="patch({ errorPortId: portChoice($event) })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">
          Failures leave through this port instead of failing the run. With none selected the run stops at this node.
        </p>
      }
    }
  `,
})
export class DataStepSection {
  private readonly workflows = inject(WorkflowService);
  private readonly validation = inject(WorkflowValidationService);
  private readonly panels = inject(PanelLayoutService);
  private readonly expressions = inject(ExpressionCheckService);

  readonly node = input.required<WorkflowNode>();
  readonly part = input.required<DataStepPart>();
  readonly scope = input('panel');

  readonly readOnly = this.workflows.activeReadOnly;
  readonly methods = [...HTTP_STEP_METHODS];
  readonly bodyModes = BODY_MODES;
  readonly responseModes = RESPONSE_MODES;
  readonly paginationModes = PAGINATION_MODES;
  readonly fixtureModes = FIXTURE_MODES;
  readonly retryOn = RETRY_ON;
  readonly drivers = SQL_DRIVER_OPTIONS;
  readonly maxPages = MAX_PAGES;
  readonly attempts = RETRY_ATTEMPTS;
  readonly successCodesEntry = successCodesEntry;
  readonly maxPagesEntry = maxPagesEntry;
  readonly offsetLimitEntry = offsetLimitEntry;
  readonly portChoice = portChoice;
  readonly detail = connectionDetail;
  readonly keyValueLists = KEY_VALUE_LISTS;

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly connections = computed(() =>
    connectionOptions(this.validation.connectionSummaries(), this.validation.activeHostCapabilities.connectionTypes),
  );
  readonly unknownConnection = computed(() => unknownConnectionLine(this.data()['connectionId'], this.connections()));
  readonly query = computed(() => rowsOf<KeyValueRow>(this.data(), 'query'));
  readonly headers = computed(() => rowsOf<KeyValueRow>(this.data(), 'headers'));
  readonly params = computed(() => rowsOf<SqlParamRow>(this.data(), 'params'));
  readonly bodyMode = computed(() => this.text('bodyMode') || 'none');
  readonly successCodes = computed(() => successCodesShown(this.data()));
  readonly pagination = computed(() => paginationModeOf(this.data()));
  readonly retry = computed(() => retryShown(this.data()));
  readonly outPorts = computed(() => outPortOptions(this.node().ports));

  private readonly nodeId = computed(() => this.node().id);

  constructor() {
    // The list is read again each time a node with a connection field is shown: keys may have changed since.
    effect(() => {
      this.nodeId();
      if (this.part() === 'connection') untracked(() => this.validation.refreshConnections());
    });
  }

  id(field: string): string {
    return `${this.scope()}-step-${field}`;
  }

  text(key: string): string {
    return textOf(this.data(), key);
  }

  number(key: string): number | null {
    const value = this.data()[key];
    return typeof value === 'number' ? value : null;
  }

  page(key: string): string {
    return textOf(objectOf(this.data(), 'pagination'), key);
  }

  pageNumber(key: string): number | null {
    const value = objectOf(this.data(), 'pagination')[key];
    return typeof value === 'number' ? value : null;
  }

  bounded(value: unknown, min: number, max?: number): number | undefined {
    return boundedEntry(value, min, max);
  }

  issue(key: string): string | null {
    return this.expressions.issueText(key);
  }

  setConnection(value: unknown): void {
    this.patch({ connectionId: typeof value === 'string' ? value.trim() : '' });
  }

  manageConnections(): void {
    this.panels.reveal('connections');
  }

  setPagination(mode: PaginationMode): void {
    this.patch({ pagination: paginationDefaults(mode) });
  }

  patchPage(partial: Record<string, unknown>): void {
    this.patch({ pagination: specPatched(objectOf(this.current(), 'pagination'), partial) });
  }

  patchRetry(partial: Record<string, unknown>): void {
    this.patch({ retry: retryPatched(this.current(), partial) });
  }

  keyValueRows(key: 'query' | 'headers'): KeyValueRow[] {
    return key === 'query' ? this.query() : this.headers();
  }

  addRow(key: 'query' | 'headers'): void {
    this.patch({ [key]: [...rowsOf<KeyValueRow>(this.current(), key), { key: '', value: '' }] });
  }

  editRow(key: 'query' | 'headers', index: number, partial: Partial<KeyValueRow>): void {
    this.patch({ [key]: withRowPatched(rowsOf<KeyValueRow>(this.current(), key), index, partial) });
  }

  removeRow(key: 'query' | 'headers', index: number): void {
    this.patch({ [key]: withoutRow(rowsOf<KeyValueRow>(this.current(), key), index) });
  }

  addParam(): void {
    this.patch({ params: [...rowsOf<SqlParamRow>(this.current(), 'params'), { name: '', expression: '' }] });
  }

  editParam(index: number, partial: Partial<SqlParamRow>): void {
    this.patch({ params: withRowPatched(rowsOf<SqlParamRow>(this.current(), 'params'), index, partial) });
  }

  editParamExpression(index: number, expression: string): void {
    this.editParam(index, { expression });
    this.expressions.schedule(`sql-param:${index}`, expression);
  }

  /** Row numbers move up after a removal, so every pending issue is dropped with it. */
  removeParam(index: number): void {
    this.patch({ params: withoutRow(rowsOf<SqlParamRow>(this.current(), 'params'), index) });
    this.expressions.reset();
  }

  private current(): Record<string, unknown> {
    return storedData(this.workflows.graph(), this.node());
  }

  patch(partial: Record<string, unknown>): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }
}
