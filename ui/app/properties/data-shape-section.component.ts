import { ChangeDetectionStrategy, Component, computed, effect, inject, input, signal, untracked } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { WorkflowService, type WorkflowNode } from '../workflow';
import { ExpressionCheckService } from './expression-check.service';
import { IconButton, RowList, RowTemplate } from './row-list.component';
import {
  AGGREGATE_OPS,
  ASSERTION_SEVERITIES,
  JOIN_TYPES,
  METRIC_FUNCTIONS,
  NOTIFY_CHANNELS,
  ON_BREACH,
  STATE_SEMANTICS,
  TRANSFORM_CASTS,
  TRANSFORM_EMITS,
  aggregateOpPatch,
  boundedEntry,
  commaItems,
  commaListShown,
  fillValueEntry,
  fillValueShown,
  lookupsEntry,
  lookupsShown,
  metricHasPath,
  objectOf,
  outPortOptions,
  portChoice,
  rowsOf,
  specPatched,
  storedData,
  textOf,
  transformDefaultEntry,
  withAddedAssertion,
  withAddedMetric,
  withRowMoved,
  withRowPatched,
  withoutRow,
  type AggregateOp,
} from './logic';

export type DataShapePart = 'transform' | 'aggregate' | 'assert' | 'state-read' | 'state-write' | 'notification';

type Row = Record<string, unknown>;

/** The deterministic data steps: transform, aggregate, assert, the two state steps and notify. */
@Component({
  selector: 'app-data-shape-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, InputNumber, InputText, Select, Textarea, IconButton, RowList, RowTemplate],
  styleUrl: './inspector.css',
  template: `
    @switch (part()) {
      @case ('transform') {
        <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('items-path')"
          placeholder="rows (empty maps the whole payload)"
          [ngModel]="text('itemsPath')"
          (ngModelChange)="patch({ itemsPath: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('mode')">Emits</label>
        <p-select
          fluid
          [inputId]="id('mode')"
          [options]="emits"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('mode') || 'record'"
          (ngModelChange)="patch({ mode: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-key')"
          placeholder="items (empty emits a bare array)"
          [ngModel]="text('resultKey')"
          (ngModelChange)="patch({ resultKey: $event })"
          [disabled]="readOnly()"
        />
        <div class="zelkor-props__check">
          <p-checkbox
            [inputId]="id('passthrough')"
            [binary]="true"
            [ngModel]="data()['passthrough'] === true"
            (ngModelChange)="patch({ passthrough: $event === true })"
            [disabled]="readOnly()"
          />
          <label [for]="id('passthrough')">Keep unmapped source fields</label>
        </div>
        <app-row-list heading="Fields" addLabel="Add a mapped field" addTitle="Add a field" [disabled]="readOnly()" (add)="addField()">
          <ng-template [appRowOf]="fields()" let-field let-i="index" let-first="first" let-last="last">
            <div class="zelkor-props__group">
              <div class="zelkor-props__row">
                <input
                  pInputText
                  class="zelkor-props__input"
                  placeholder="contact.email"
                  [attr.aria-label]="'Field ' + (i + 1) + ' target'"
                  [ngModel]="str(field, 'target')"
                  (ngModelChange)="editRow('fields', i, { target: $event })"
                  [disabled]="readOnly()"
                />
                <button appIconButton="arrow-up" label="Move up" [disabled]="first || readOnly()" (click)="moveField(i, -1)"></button>
                <button appIconButton="arrow-down" label="Move down" [disabled]="last || readOnly()" (click)="moveField(i, 1)"></button>
                <button appIconButton="trash" label="Remove field" (click)="removeValidated('fields', i)" [disabled]="readOnly()"></button>
              </div>
              <input
                pInputText
                class="zelkor-props__input zelkor-props__code"
                placeholder="lower(trim(item.Email))"
                [attr.aria-label]="'Field ' + (i + 1) + ' expression'"
                [ngModel]="str(field, 'expression')"
                (ngModelChange)="editExpression('fields', i, 'expression', 'transform:' + i, $event)"
                [disabled]="readOnly()"
              />
              @if (issue('transform:' + i); as line) {
                <p class="zelkor-props__issue" role="alert">{{ line }}</p>
              }
              <div class="zelkor-props__row">
                <input
                  pInputText
                  class="zelkor-props__input"
                  placeholder="default"
                  [attr.aria-label]="'Field ' + (i + 1) + ' default'"
                  [ngModel]="str(field, 'default')"
                  (ngModelChange)="editRow('fields', i, { default: transformDefault($event) })"
                  [disabled]="readOnly()"
                />
                <p-select
                  [options]="casts"
                  optionLabel="label"
                  optionValue="value"
                  appendTo="body"
                  [ariaLabel]="'Field ' + (i + 1) + ' cast'"
                  [ngModel]="str(field, 'cast')"
                  (ngModelChange)="editRow('fields', i, { cast: $event || undefined })"
                  [disabled]="readOnly()"
                />
                <div class="zelkor-props__check">
                  <p-checkbox
                    [inputId]="id('required-' + i)"
                    [binary]="true"
                    [ngModel]="field['required'] === true"
                    (ngModelChange)="editRow('fields', i, { required: $event === true })"
                    [disabled]="readOnly()"
                  />
                  <label [for]="id('required-' + i)">Required</label>
                </div>
              </div>
            </div>
          </ng-template>
          <p class="zelkor-props__hint">Add at least one field. The default is applied first, then the cast, then the required check.</p>
        </app-row-list>
        <label class="zelkor-props__label" [for]="id('lookups')">Lookup tables (JSON)</label>
        <textarea
          pTextarea
          rows="4"
          class="zelkor-props__input zelkor-props__code"
          [id]="id('lookups')"
          placeholder="Named tables reachable as lookup('name', key)"
          [ngModel]="lookupsText()"
          (ngModelChange)="setLookups($event)"
          [disabled]="readOnly()"
        ></textarea>
        @if (lookupsError(); as message) {
          <p class="zelkor-props__issue" role="alert">{{ message }}</p>
        } @else {
          <p class="zelkor-props__hint">An object of named tables, each mapping a key to a string, number or boolean.</p>
        }
      }
      @case ('aggregate') {
        <label class="zelkor-props__label" [for]="id('op')">Operation</label>
        <p-select
          fluid
          [inputId]="id('op')"
          [options]="ops"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="op()"
          (ngModelChange)="setOp($event)"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('items-path')">Items path</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('items-path')"
          placeholder="rows"
          [ngModel]="text('itemsPath')"
          (ngModelChange)="patch({ itemsPath: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-key')"
          placeholder="summary"
          [ngModel]="text('resultKey')"
          (ngModelChange)="patch({ resultKey: $event })"
          [disabled]="readOnly()"
        />
        @switch (op()) {
          @case ('group') {
            <label class="zelkor-props__label" [for]="id('group-by')">Group by</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('group-by')"
              placeholder="region, status"
              [ngModel]="list(spec('group')['by'])"
              (ngModelChange)="patchSpec('group', { by: commaItems($event) })"
              [disabled]="readOnly()"
            />
            <p class="zelkor-props__hint">Comma-separated source paths. Groups keep first-seen order.</p>
            <app-row-list heading="Metrics" addLabel="Add a metric" [disabled]="readOnly()" (add)="addMetric()">
              <ng-template [appRowOf]="metrics()" let-metric let-i="index">
                <div class="zelkor-props__group">
                  <div class="zelkor-props__row">
                    <input
                      pInputText
                      class="zelkor-props__input"
                      placeholder="total"
                      [attr.aria-label]="'Metric ' + (i + 1) + ' name'"
                      [ngModel]="str(metric, 'name')"
                      (ngModelChange)="editMetric(i, { name: $event })"
                      [disabled]="readOnly()"
                    />
                    <p-select
                      [options]="functions"
                      appendTo="body"
                      [ariaLabel]="'Metric ' + (i + 1) + ' function'"
                      [ngModel]="str(metric, 'fn') || 'count'"
                      (ngModelChange)="editMetric(i, { fn: $event })"
                      [disabled]="readOnly()"
                    />
                    <button appIconButton="trash" label="Remove metric" (click)="removeMetric(i)" [disabled]="readOnly()"></button>
                  </div>
                  @if (hasPath(metric['fn'])) {
                    <input
                      pInputText
                      class="zelkor-props__input"
                      placeholder="amount"
                      [attr.aria-label]="'Metric ' + (i + 1) + ' source path'"
                      [ngModel]="str(metric, 'path')"
                      (ngModelChange)="editMetric(i, { path: $event })"
                      [disabled]="readOnly()"
                    />
                  }
                  @if (metric['fn'] === 'countIf') {
                    <input
                      pInputText
                      class="zelkor-props__input zelkor-props__code"
                      placeholder="item.status == 'open'"
                      [attr.aria-label]="'Metric ' + (i + 1) + ' predicate'"
                      [ngModel]="str(metric, 'predicate')"
                      (ngModelChange)="editMetricPredicate(i, $event)"
                      [disabled]="readOnly()"
                    />
                    @if (issue('metric:' + i); as line) {
                      <p class="zelkor-props__issue" role="alert">{{ line }}</p>
                    }
                  }
                </div>
              </ng-template>
              <p class="zelkor-props__hint">Add a metric — names must be unique inside the group.</p>
            </app-row-list>
          }
          @case ('join') {
            <label class="zelkor-props__label" [for]="id('left-path')">Left list path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('left-path')"
              placeholder="contacts"
              [ngModel]="specText('join', 'leftPath')"
              (ngModelChange)="patchSpec('join', { leftPath: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('right-path')">Right list path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('right-path')"
              placeholder="orders"
              [ngModel]="specText('join', 'rightPath')"
              (ngModelChange)="patchSpec('join', { rightPath: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('left-key')">Left key</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('left-key')"
              placeholder="id"
              [ngModel]="specText('join', 'leftKey')"
              (ngModelChange)="patchSpec('join', { leftKey: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('right-key')">Right key</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('right-key')"
              placeholder="contact_id"
              [ngModel]="specText('join', 'rightKey')"
              (ngModelChange)="patchSpec('join', { rightKey: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('join-type')">Join type</label>
            <p-select
              fluid
              [inputId]="id('join-type')"
              [options]="joinTypes"
              optionLabel="label"
              optionValue="value"
              appendTo="body"
              [ngModel]="specText('join', 'type') || 'inner'"
              (ngModelChange)="patchSpec('join', { type: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('prefix')">Collision prefix</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('prefix')"
              placeholder="right_"
              [ngModel]="specText('join', 'prefix')"
              (ngModelChange)="patchSpec('join', { prefix: $event })"
              [disabled]="readOnly()"
            />
            <p class="zelkor-props__hint">Applied to right-hand fields whose names collide with the left row.</p>
          }
          @case ('pivot') {
            <label class="zelkor-props__label" [for]="id('rows-path')">Rows path</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('rows-path')"
              placeholder="groups"
              [ngModel]="specText('pivot', 'rowsPath')"
              (ngModelChange)="patchSpec('pivot', { rowsPath: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('key-fields')">Key fields</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('key-fields')"
              placeholder="region, status"
              [ngModel]="list(spec('pivot')['keyFields'])"
              (ngModelChange)="patchSpec('pivot', { keyFields: commaItems($event) })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('value-field')">Value field</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('value-field')"
              placeholder="total"
              [ngModel]="specText('pivot', 'valueField')"
              (ngModelChange)="patchSpec('pivot', { valueField: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('separator')">Separator</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('separator')"
              placeholder="_"
              [ngModel]="specText('pivot', 'separator')"
              (ngModelChange)="patchSpec('pivot', { separator: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('columns')">Columns</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('columns')"
              placeholder="north_open, north_closed"
              [ngModel]="list(spec('pivot')['columns'])"
              (ngModelChange)="setColumns($event)"
              [disabled]="readOnly()"
            />
            <label class="zelkor-props__label" [for]="id('fill')">Fill value</label>
            <input
              pInputText
              class="zelkor-props__input"
              [id]="id('fill')"
              placeholder="0"
              [ngModel]="fill()"
              (ngModelChange)="patchSpec('pivot', { fill: fillValue($event) })"
              [disabled]="readOnly()"
            />
            <p class="zelkor-props__hint">Emitted for every declared column missing from the grouped rows.</p>
          }
        }
      }
      @case ('assert') {
        <app-row-list heading="Assertions" addLabel="Add an assertion" [disabled]="readOnly()" (add)="addAssertion()">
          <ng-template [appRowOf]="assertions()" let-assertion let-i="index">
            <div class="zelkor-props__group">
              <div class="zelkor-props__row">
                <input
                  pInputText
                  class="zelkor-props__input"
                  placeholder="row-count"
                  [attr.aria-label]="'Assertion ' + (i + 1) + ' name'"
                  [ngModel]="str(assertion, 'name')"
                  (ngModelChange)="editRow('assertions', i, { name: $event })"
                  [disabled]="readOnly()"
                />
                <p-select
                  [options]="severities"
                  optionLabel="label"
                  optionValue="value"
                  appendTo="body"
                  [ariaLabel]="'Assertion ' + (i + 1) + ' severity'"
                  [ngModel]="str(assertion, 'severity') || 'error'"
                  (ngModelChange)="editRow('assertions', i, { severity: $event })"
                  [disabled]="readOnly()"
                />
                <button
                  appIconButton="trash"
                  label="Remove assertion"
                  (click)="removeValidated('assertions', i)"
                  [disabled]="readOnly()"
                ></button>
              </div>
              <input
                pInputText
                class="zelkor-props__input zelkor-props__code"
                placeholder="len(rows) > 0"
                [attr.aria-label]="'Assertion ' + (i + 1) + ' expression'"
                [ngModel]="str(assertion, 'expression')"
                (ngModelChange)="editExpression('assertions', i, 'expression', 'assertion:' + i, $event)"
                [disabled]="readOnly()"
              />
              @if (issue('assertion:' + i); as line) {
                <p class="zelkor-props__issue" role="alert">{{ line }}</p>
              }
              <input
                pInputText
                class="zelkor-props__input"
                placeholder="Explain what a breach means"
                [attr.aria-label]="'Assertion ' + (i + 1) + ' message'"
                [ngModel]="str(assertion, 'message')"
                (ngModelChange)="editRow('assertions', i, { message: $event })"
                [disabled]="readOnly()"
              />
            </div>
          </ng-template>
          <p class="zelkor-props__hint">
            Every assertion is evaluated in order — none short-circuits — and each result lands in the run's sync audit record.
          </p>
        </app-row-list>
        <label class="zelkor-props__label" [for]="id('on-breach')">On breach</label>
        <p-select
          fluid
          [inputId]="id('on-breach')"
          [options]="onBreach"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('onBreach') || 'fail'"
          (ngModelChange)="patch({ onBreach: $event })"
          [disabled]="readOnly()"
        />
        @if (text('onBreach') === 'route') {
          <label class="zelkor-props__label" [for]="id('failed-port')">Failed port</label>
          <p-select
            fluid
            [inputId]="id('failed-port')"
            [options]="outPorts()"
            optionLabel="label"
            optionValue="value"
            appendTo="body"
            [ngModel]="text('failedPortId')"
            (ngModelChange)="patch({ failedPortId: portChoice($event) })"
            [disabled]="readOnly()"
          />
          <p class="zelkor-props__hint">With no wired port a breach falls back to failing the node.</p>
        }
        <label class="zelkor-props__label" [for]="id('baseline')">Baseline state key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('baseline')"
          placeholder="lastRowCount"
          [ngModel]="text('baselineStateKey')"
          (ngModelChange)="patch({ baselineStateKey: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">Read once and exposed to every assertion as "baseline", for variance guards.</p>
      }
      @case ('state-read') {
        <label class="zelkor-props__label" [for]="id('key')">State key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('key')"
          placeholder="watermark:{{ '{{' }}source{{ '}}' }}"
          [ngModel]="text('key')"
          (ngModelChange)="patch({ key: $event })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-props__hint">Scoped to this workflow. {{ '{{' }}field{{ '}}' }} placeholders interpolate against the payload.</p>
        <label class="zelkor-props__label" [for]="id('result-key')">Result key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('result-key')"
          placeholder="state"
          [ngModel]="text('resultKey')"
          (ngModelChange)="patch({ resultKey: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('default')">Value when absent</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('default')"
          placeholder="1970-01-01T00:00:00Z"
          [ngModel]="text('defaultValue')"
          (ngModelChange)="patch({ defaultValue: $event })"
          [disabled]="readOnly()"
        />
      }
      @case ('state-write') {
        <label class="zelkor-props__label" [for]="id('key')">State key</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('key')"
          placeholder="watermark:{{ '{{' }}source{{ '}}' }}"
          [ngModel]="text('key')"
          (ngModelChange)="patch({ key: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('value')">Value expression</label>
        <input
          pInputText
          class="zelkor-props__input zelkor-props__code"
          [id]="id('value')"
          placeholder="max(map(rows, item.updated_at))"
          [ngModel]="text('valueExpression')"
          (ngModelChange)="setStateValue($event)"
          [disabled]="readOnly()"
        />
        @if (issue('state-value'); as line) {
          <p class="zelkor-props__issue" role="alert">{{ line }}</p>
        }
        <label class="zelkor-props__label" [for]="id('semantics')">Semantics</label>
        <p-select
          fluid
          [inputId]="id('semantics')"
          [options]="semantics"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('semantics') || 'value'"
          (ngModelChange)="patch({ semantics: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('ttl')">Time to live (seconds)</label>
        <p-inputnumber
          fluid
          [inputId]="id('ttl')"
          [min]="1"
          [useGrouping]="false"
          [showButtons]="false"
          [maxFractionDigits]="0"
          placeholder="retention default"
          [ngModel]="number('ttlSec')"
          (ngModelChange)="patch({ ttlSec: bounded($event, 1) })"
          [disabled]="readOnly()"
        />
      }
      @case ('notification') {
        <label class="zelkor-props__label" [for]="id('channel')">Channel</label>
        <p-select
          fluid
          [inputId]="id('channel')"
          [options]="channels"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="text('channel') || 'webhook'"
          (ngModelChange)="patch({ channel: $event })"
          [disabled]="readOnly()"
        />
        @if (text('channel') === 'email') {
          <label class="zelkor-props__label" [for]="id('to')">Recipient</label>
          <input
            pInputText
            class="zelkor-props__input"
            [id]="id('to')"
            placeholder="ops@example.com"
            [ngModel]="text('to')"
            (ngModelChange)="patch({ to: $event })"
            [disabled]="readOnly()"
          />
        }
        <label class="zelkor-props__label" [for]="id('subject')">Subject</label>
        <input
          pInputText
          class="zelkor-props__input"
          [id]="id('subject')"
          placeholder="Sync finished for {{ '{{' }}source{{ '}}' }}"
          [ngModel]="text('subject')"
          (ngModelChange)="patch({ subject: $event })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-props__label" [for]="id('body')">Body (markdown)</label>
        <textarea
          pTextarea
          rows="4"
          class="zelkor-props__input"
          [id]="id('body')"
          placeholder="Empty sends the incoming payload"
          [ngModel]="text('body')"
          (ngModelChange)="patch({ body: $event })"
          [disabled]="readOnly()"
        ></textarea>
        <p class="zelkor-props__hint">The trace records that a message was sent and a redacted target — never the subject or the body.</p>
      }
    }
  `,
})
export class DataShapeSection {
  private readonly workflows = inject(WorkflowService);
  private readonly expressions = inject(ExpressionCheckService);

  readonly node = input.required<WorkflowNode>();
  readonly part = input.required<DataShapePart>();
  readonly scope = input('panel');

  readonly readOnly = this.workflows.activeReadOnly;
  readonly emits = TRANSFORM_EMITS;
  readonly casts = TRANSFORM_CASTS;
  readonly ops = AGGREGATE_OPS;
  readonly functions = [...METRIC_FUNCTIONS];
  readonly joinTypes = JOIN_TYPES;
  readonly severities = ASSERTION_SEVERITIES;
  readonly onBreach = ON_BREACH;
  readonly semantics = STATE_SEMANTICS;
  readonly channels = NOTIFY_CHANNELS;
  readonly commaItems = commaItems;
  readonly list = commaListShown;
  readonly hasPath = metricHasPath;
  readonly fillValue = fillValueEntry;
  readonly transformDefault = transformDefaultEntry;
  readonly portChoice = portChoice;

  /** The lookups text while it does not parse into tables, and why. */
  private readonly lookupsDraft = signal<string | null>(null);
  readonly lookupsError = signal<string | null>(null);

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly fields = computed(() => rowsOf<Row>(this.data(), 'fields'));
  readonly assertions = computed(() => rowsOf<Row>(this.data(), 'assertions'));
  readonly op = computed<AggregateOp>(() => {
    const op = this.data()['op'];
    return op === 'join' || op === 'pivot' ? op : 'group';
  });
  readonly metrics = computed(() => rowsOf<Row>(this.spec('group'), 'metrics'));
  readonly fill = computed(() => fillValueShown(this.spec('pivot')['fill']));
  readonly lookupsText = computed(() => this.lookupsDraft() ?? lookupsShown(this.data()['lookups']));
  readonly outPorts = computed(() => outPortOptions(this.node().ports));

  private readonly nodeId = computed(() => this.node().id);

  constructor() {
    effect(() => {
      this.nodeId();
      untracked(() => {
        this.lookupsDraft.set(null);
        this.lookupsError.set(null);
      });
    });
  }

  id(field: string): string {
    return `${this.scope()}-shape-${field}`;
  }

  text(key: string): string {
    return textOf(this.data(), key);
  }

  str(row: Row, key: string): string {
    return textOf(row, key);
  }

  number(key: string): number | null {
    const value = this.data()[key];
    return typeof value === 'number' ? value : null;
  }

  bounded(value: unknown, min: number): number | undefined {
    return boundedEntry(value, min);
  }

  spec(key: 'group' | 'join' | 'pivot'): Row {
    return objectOf(this.data(), key);
  }

  specText(key: 'join' | 'pivot', member: string): string {
    return textOf(this.spec(key), member);
  }

  issue(key: string): string | null {
    return this.expressions.issueText(key);
  }

  addField(): void {
    this.patch({ fields: [...this.rows('fields'), { target: '', expression: '' }] });
  }

  editRow(key: 'fields' | 'assertions', index: number, partial: Row): void {
    this.patch({ [key]: withRowPatched(this.rows(key), index, partial).map(withoutUndefined) });
  }

  editExpression(key: 'fields' | 'assertions', index: number, member: string, checkKey: string, text: string): void {
    this.editRow(key, index, { [member]: text });
    this.expressions.schedule(checkKey, text);
  }

  /** Rows renumber when one moves or goes, so every pending issue is dropped. */
  moveField(index: number, delta: -1 | 1): void {
    this.patch({ fields: withRowMoved(this.rows('fields'), index, delta) });
    this.expressions.reset();
  }

  removeValidated(key: 'fields' | 'assertions', index: number): void {
    this.patch({ [key]: withoutRow(this.rows(key), index) });
    this.expressions.reset();
  }

  setLookups(text: string): void {
    this.lookupsDraft.set(text);
    const entry = lookupsEntry(text);
    if (entry.kind === 'error') {
      this.lookupsError.set(entry.message);
      return;
    }
    this.lookupsError.set(null);
    this.patch({ lookups: entry.kind === 'store' ? entry.value : undefined });
  }

  setOp(op: AggregateOp): void {
    this.patch(aggregateOpPatch(this.current(), op));
  }

  patchSpec(key: 'group' | 'join' | 'pivot', partial: Row): void {
    this.patch({ [key]: specPatched(objectOf(this.current(), key), partial) });
  }

  setColumns(text: string): void {
    const columns = commaItems(text);
    this.patchSpec('pivot', { columns: columns.length > 0 ? columns : undefined });
  }

  addMetric(): void {
    this.patchSpec('group', { metrics: withAddedMetric(rowsOf<Row>(objectOf(this.current(), 'group'), 'metrics')) });
  }

  editMetric(index: number, partial: Row): void {
    const metrics = rowsOf<Row>(objectOf(this.current(), 'group'), 'metrics');
    this.patchSpec('group', { metrics: withRowPatched(metrics, index, partial) });
  }

  editMetricPredicate(index: number, text: string): void {
    this.editMetric(index, { predicate: text });
    this.expressions.schedule(`metric:${index}`, text, true);
  }

  removeMetric(index: number): void {
    this.patchSpec('group', { metrics: withoutRow(rowsOf<Row>(objectOf(this.current(), 'group'), 'metrics'), index) });
    this.expressions.reset();
  }

  addAssertion(): void {
    this.patch({ assertions: withAddedAssertion(this.rows('assertions')) });
  }

  setStateValue(text: string): void {
    this.patch({ valueExpression: text });
    this.expressions.schedule('state-value', text);
  }

  patch(partial: Record<string, unknown>): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }

  private rows(key: string): Row[] {
    return rowsOf<Row>(this.current(), key);
  }

  private current(): Record<string, unknown> {
    return storedData(this.workflows.graph(), this.node());
  }
}

/** A row member set to undefined is removed rather than stored. */
function withoutUndefined(row: Row): Row {
  return Object.fromEntries(Object.entries(row).filter(([, value]) => value !== undefined));
}
