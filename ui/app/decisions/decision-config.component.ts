import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { Checkbox } from 'primeng/checkbox';
import { InputNumber } from 'primeng/inputnumber';
import { InputText } from 'primeng/inputtext';
import { Select } from 'primeng/select';
import { Textarea } from 'primeng/textarea';
import { SettingsDialogService } from '../frame';
import { WorkflowService, type WorkflowNode } from '../workflow';
import { DecisionTransport } from './decision-transport.service';
import {
  GUARDRAIL_SIDES,
  HAZARDS,
  QUESTION_TYPES,
  ROUTER_MODES,
  addUnsureRoute,
  answerPath,
  chosenHazards,
  fractionFrom,
  nextOptionLabel,
  notConfiguredConsequence,
  parseLevels,
  percentOf,
  questionsOf,
  removeUnsureRoute,
  routePorts,
  toggledHazards,
  unsurePort,
  usesDecisions,
  validQuestionId,
  withCriterion,
  withGuardrailMessage,
  withGuardrailSide,
  withNewQuestion,
  withQuestionType,
  withRouteCriterion,
  type DecideQuestion,
  type GuardrailSide,
  type Hazard,
  type QuestionType,
} from './logic';

type Data = Record<string, unknown>;

/** Decision-service settings of routers, approval gates, portal triggers and decide steps. */
@Component({
  selector: 'app-decision-config',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, Checkbox, InputNumber, InputText, Select, Textarea],
  styleUrl: './decision-config.css',
  template: `
    @if (notConfigured(); as consequence) {
      <div class="zelkor-dc__notice" role="status">
        <i class="ti ti-alert-triangle" aria-hidden="true"></i>
        <div>
          <p>Orvalis is not configured.</p>
          <p>{{ consequence }}</p>
          <button type="button" class="zelkor-dc__link" (click)="openKeys()">Add a Kestrova key</button>
        </div>
      </div>
    }
    @switch (node().kind) {
      @case ('router') {
        <div class="zelkor-dc__head">Routing</div>
        <p-select
          fluid
          [inputId]="id('mode')"
          ariaLabel="Routing mode"
          [options]="modes()"
          optionLabel="label"
          optionValue="value"
          appendTo="body"
          [ngModel]="mode()"
          (ngModelChange)="patch({ mode: $event })"
          [disabled]="readOnly()"
        />
        @switch (mode()) {
          @case ('keyword') {
            <p class="zelkor-dc__hint">
              Takes the first route whose name appears in the input. Switch to Orvalis to route on meaning, with a calibrated confidence per
              route.
            </p>
          }
          @case ('expression') {
            <label class="zelkor-dc__label" [for]="id('expression')">Route expression</label>
            <input
              pInputText
              class="zelkor-dc__input"
              [id]="id('expression')"
              placeholder="$.priority == 'high' ? 'Escalate' : 'Queue'"
              [ngModel]="str('expression')"
              (ngModelChange)="patch({ expression: $event })"
              [disabled]="readOnly()"
            />
            <label class="zelkor-dc__label" [for]="id('fallback')">When nothing matches</label>
            <p-select
              fluid
              [inputId]="id('fallback')"
              [options]="fallbackOptions()"
              optionLabel="label"
              optionValue="value"
              appendTo="body"
              [ngModel]="unsure()?.id ?? ''"
              (ngModelChange)="patch({ unsurePortId: $event || undefined })"
              [disabled]="readOnly()"
            />
            <p class="zelkor-dc__hint">
              The expression's result names a route (matched without regard to case). Deterministic: the same input always takes the same
              route.
            </p>
          }
          @case ('decide') {
            <label class="zelkor-dc__label" [for]="id('instructions')">Routing question</label>
            <input
              pInputText
              class="zelkor-dc__input"
              [id]="id('instructions')"
              placeholder="Which team should handle this ticket?"
              [ngModel]="str('instructions')"
              (ngModelChange)="patch({ instructions: $event })"
              [disabled]="readOnly()"
            />
            <div class="zelkor-dc__label">What belongs on each route</div>
            @for (port of routes(); track port.id) {
              <label class="zelkor-dc__sublabel" [for]="id('route-' + $index)">{{ port.name || 'Unnamed route' }}</label>
              <input
                pInputText
                class="zelkor-dc__input"
                [id]="id('route-' + $index)"
                [ngModel]="routeCriterion(port.id)"
                (ngModelChange)="setRouteCriterion(port.id, $event)"
                [disabled]="readOnly()"
              />
            }
            <div class="zelkor-dc__check">
              <p-checkbox
                [inputId]="id('unsure')"
                [binary]="true"
                [ngModel]="unsure() !== null"
                (ngModelChange)="setUnsure($event)"
                [disabled]="readOnly()"
              />
              <label [for]="id('unsure')">Send uncertain inputs to a "Not sure" route</label>
            </div>
            @if (unsure()) {
              <label class="zelkor-dc__label" [for]="id('min-confidence')">Minimum confidence (%)</label>
              <p-inputnumber
                fluid
                [inputId]="id('min-confidence')"
                [min]="0"
                [max]="100"
                [useGrouping]="false"
                [showButtons]="false"
                [ngModel]="percent('minConfidence', 50)"
                (ngModelChange)="patch({ minConfidence: fraction($event) })"
                [disabled]="readOnly()"
              />
            }
            <label class="zelkor-dc__label" [for]="id('state-path')">Evaluate only (state path)</label>
            <input
              pInputText
              class="zelkor-dc__input"
              [id]="id('state-path')"
              [ngModel]="str('statePath')"
              (ngModelChange)="patch({ statePath: blank($event) })"
              [disabled]="readOnly()"
            />
            <p class="zelkor-dc__hint">
              Route names are the options Orvalis picks from. Narrowing the input to the relevant field makes decisions more accurate.
              Probabilities appear on the canvas while it runs.
            </p>
          }
        }
      }
      @case ('approval-gate') {
        <div class="zelkor-dc__check">
          <p-checkbox
            [inputId]="id('auto')"
            [binary]="true"
            [ngModel]="auto()['enabled'] === true"
            (ngModelChange)="patchAuto({ enabled: $event })"
            [disabled]="readOnly()"
          />
          <label [for]="id('auto')">Let Orvalis settle confident cases</label>
        </div>
        @if (auto()['enabled'] === true) {
          <label class="zelkor-dc__label" [for]="id('auto-question')">Safe to approve when</label>
          <input
            pInputText
            class="zelkor-dc__input"
            [id]="id('auto-question')"
            [ngModel]="autoText('question')"
            (ngModelChange)="patchAuto({ question: $event })"
            [disabled]="readOnly()"
          />
          <div class="zelkor-dc__pair">
            <div>
              <label class="zelkor-dc__label" [for]="id('approve-at')">Approve at (%)</label>
              <p-inputnumber
                fluid
                [inputId]="id('approve-at')"
                [min]="0"
                [max]="100"
                [useGrouping]="false"
                [showButtons]="false"
                [ngModel]="autoPercent('approveAt', 90)"
                (ngModelChange)="patchAuto({ approveAt: fraction($event) })"
                [disabled]="readOnly()"
              />
            </div>
            <div>
              <label class="zelkor-dc__label" [for]="id('reject-at')">Reject at (%)</label>
              <p-inputnumber
                fluid
                [inputId]="id('reject-at')"
                [min]="0"
                [max]="100"
                [useGrouping]="false"
                [showButtons]="false"
                [ngModel]="autoPercent('rejectAt', 10)"
                (ngModelChange)="patchAuto({ rejectAt: fraction($event) })"
                [disabled]="readOnly()"
              />
            </div>
          </div>
          <p class="zelkor-dc__hint">
            At or above the approve line the gate opens on its own; at or below the reject line it closes. Anything in between waits for a
            person, who sees Orvalis's estimate.
          </p>
        }
      }
      @case ('portal-trigger') {
        <div class="zelkor-dc__head">Guardrails</div>
        @for (side of sides; track side.value) {
          <div class="zelkor-dc__check">
            <p-checkbox
              [inputId]="id('guard-' + side.value)"
              [binary]="true"
              [ngModel]="sideOf(side.value)['enabled'] === true"
              (ngModelChange)="patchSide(side.value, { enabled: $event })"
              [disabled]="readOnly()"
            />
            <label [for]="id('guard-' + side.value)">{{ side.label }}</label>
          </div>
          @if (sideOf(side.value)['enabled'] === true) {
            <div class="zelkor-dc__indent">
              @for (hazard of hazards; track hazard.value) {
                <div class="zelkor-dc__check">
                  <p-checkbox
                    [inputId]="id('guard-' + side.value + '-' + hazard.value)"
                    [binary]="true"
                    [ngModel]="hazardChosen(side.value, hazard.value)"
                    (ngModelChange)="toggleHazard(side.value, hazard.value, $event)"
                    [disabled]="readOnly()"
                  />
                  <label [for]="id('guard-' + side.value + '-' + hazard.value)">{{ hazard.label }}</label>
                </div>
              }
              <div class="zelkor-dc__check">
                <p-checkbox
                  [inputId]="id('guard-' + side.value + '-review')"
                  [binary]="true"
                  [ngModel]="sideOf(side.value)['reviewAction'] === 'block'"
                  (ngModelChange)="patchSide(side.value, { reviewAction: $event ? 'block' : undefined })"
                  [disabled]="readOnly()"
                />
                <label [for]="id('guard-' + side.value + '-review')">Also block borderline cases</label>
              </div>
            </div>
          }
        }
        <label class="zelkor-dc__label" [for]="id('refusal')">Refusal message</label>
        <input
          pInputText
          class="zelkor-dc__input"
          [id]="id('refusal')"
          placeholder="Sorry, I can't help with that request."
          [ngModel]="guardText('refusalMessage')"
          (ngModelChange)="setGuardMessage('refusalMessage', $event)"
          [disabled]="readOnly()"
        />
        <label class="zelkor-dc__label" [for]="id('support')">Support message</label>
        <input
          pInputText
          class="zelkor-dc__input"
          [id]="id('support')"
          placeholder="Shown when someone may be at risk"
          [ngModel]="guardText('supportMessage')"
          (ngModelChange)="setGuardMessage('supportMessage', $event)"
          [disabled]="readOnly()"
        />
        <p class="zelkor-dc__hint">Include a local helpline in the support message.</p>
        <p class="zelkor-dc__hint">
          Runs on the published portal. A blocked message never reaches your model or the transcript. Screening answers turns off token
          streaming, so visitors see each reply once it is checked. If Orvalis is unreachable the turn is refused, never let through.
        </p>
      }
      @case ('decide') {
        <div class="zelkor-dc__head">Questions</div>
        @for (question of questions(); track $index; let i = $index) {
          <div class="zelkor-dc__question">
            <div class="zelkor-dc__pair">
              <input
                pInputText
                class="zelkor-dc__input"
                [id]="id('q' + i + '-id')"
                [attr.aria-label]="'Answer key for question ' + (i + 1)"
                [class.ng-invalid]="!idValid(question, i)"
                [class.ng-dirty]="!idValid(question, i)"
                [attr.aria-invalid]="!idValid(question, i)"
                [ngModel]="question.id ?? ''"
                (ngModelChange)="setQuestion(i, { id: $event })"
                [disabled]="readOnly()"
              />
              <p-select
                fluid
                [inputId]="id('q' + i + '-type')"
                [ariaLabel]="'Type of question ' + (i + 1)"
                [options]="questionTypes()"
                optionLabel="label"
                optionValue="value"
                appendTo="body"
                [ngModel]="question.type ?? 'noul'"
                (ngModelChange)="retype(i, $event)"
                [disabled]="readOnly()"
              />
              <button
                type="button"
                class="zelkor-dc__icon"
                [attr.aria-label]="'Remove question ' + (i + 1)"
                (click)="removeQuestion(i)"
                [disabled]="readOnly()"
              >
                <i class="ti ti-trash" aria-hidden="true"></i>
              </button>
            </div>
            <textarea
              pTextarea
              rows="2"
              class="zelkor-dc__input"
              [id]="id('q' + i + '-instructions')"
              [attr.aria-label]="'Question ' + (i + 1)"
              placeholder="Ask one narrow thing, e.g. Does the customer ask for a refund?"
              [ngModel]="question.instructions ?? ''"
              (ngModelChange)="setQuestion(i, { instructions: $event })"
              [disabled]="readOnly()"
            ></textarea>
            @switch (question.type ?? 'noul') {
              @case ('choice') {
                @for (option of question.options ?? []; track $index; let o = $index) {
                  <div class="zelkor-dc__pair">
                    <input
                      pInputText
                      class="zelkor-dc__input"
                      [id]="id('q' + i + '-option-' + o)"
                      [attr.aria-label]="'Option ' + (o + 1)"
                      [ngModel]="option.label ?? ''"
                      (ngModelChange)="setOption(i, o, { label: $event })"
                      [disabled]="readOnly()"
                    />
                    <input
                      pInputText
                      class="zelkor-dc__input"
                      [id]="id('q' + i + '-option-' + o + '-description')"
                      [attr.aria-label]="'Description of option ' + (o + 1)"
                      placeholder="Covers…"
                      [ngModel]="option.description ?? ''"
                      (ngModelChange)="setOption(i, o, { description: $event })"
                      [disabled]="readOnly()"
                    />
                    <button
                      type="button"
                      class="zelkor-dc__icon"
                      [attr.aria-label]="'Remove option ' + (o + 1)"
                      (click)="removeOption(i, o)"
                      [disabled]="readOnly()"
                    >
                      <i class="ti ti-x" aria-hidden="true"></i>
                    </button>
                  </div>
                }
                <button type="button" class="zelkor-dc__link" (click)="addOption(i)" [disabled]="readOnly()">Add option</button>
              }
              @case ('score') {
                <textarea
                  pTextarea
                  rows="3"
                  class="zelkor-dc__input"
                  [id]="id('q' + i + '-levels')"
                  [attr.aria-label]="'Levels for question ' + (i + 1)"
                  placeholder="One level per line, lowest first"
                  [ngModel]="(question.levels ?? []).join('\\n')"
                  (ngModelChange)="setQuestion(i, { levels: levels($event) })"
                  [disabled]="readOnly()"
                ></textarea>
              }
              @default {
                <input
                  pInputText
                  class="zelkor-dc__input"
                  [id]="id('q' + i + '-yes')"
                  aria-label="Yes means"
                  placeholder="Yes means…"
                  [ngModel]="question.yes ?? ''"
                  (ngModelChange)="setCriterion(i, 'yes', $event)"
                  [disabled]="readOnly()"
                />
                <input
                  pInputText
                  class="zelkor-dc__input"
                  [id]="id('q' + i + '-no')"
                  aria-label="No means"
                  placeholder="No means…"
                  [ngModel]="question.no ?? ''"
                  (ngModelChange)="setCriterion(i, 'no', $event)"
                  [disabled]="readOnly()"
                />
              }
            }
            <p class="zelkor-dc__read">
              Read it as <code>{{ readAs(question) }}</code>
            </p>
          </div>
        }
        <div class="zelkor-dc__adds">
          @for (type of questionTypes(); track type.value) {
            <button type="button" class="zelkor-dc__link" (click)="addQuestion(type.value)" [disabled]="readOnly()">
              Add {{ type.label }}
            </button>
          }
        </div>
        <label class="zelkor-dc__label" [for]="id('result-key')">Answers merge under</label>
        <input
          pInputText
          class="zelkor-dc__input"
          [id]="id('result-key')"
          placeholder="decisions"
          [ngModel]="str('resultKey')"
          (ngModelChange)="patch({ resultKey: blank($event) })"
          [disabled]="readOnly()"
        />
        <label class="zelkor-dc__label" [for]="id('state-path')">Evaluate only (state path)</label>
        <input
          pInputText
          class="zelkor-dc__input"
          [id]="id('state-path')"
          [ngModel]="str('statePath')"
          (ngModelChange)="patch({ statePath: blank($event) })"
          [disabled]="readOnly()"
        />
        <p class="zelkor-dc__hint">
          Every question is answered in one fast call. Yes/no answers are probabilities (0 to 1); use them in a Guard, Transform or Router
          downstream.
        </p>
        @if (transport.available()) {
          <p class="zelkor-dc__hint">Answered by {{ transport.backendLabel() }}.</p>
        }
      }
    }
  `,
})
export class DecisionConfig {
  private readonly workflows = inject(WorkflowService);
  private readonly settingsDialog = inject(SettingsDialogService);
  protected readonly transport = inject(DecisionTransport);

  readonly node = input.required<WorkflowNode>();
  readonly scope = input('panel');

  // Read when drawn: a field set from an imported constant can come out undefined in the bundled tests.
  readonly modes = computed(() => [...ROUTER_MODES]);
  // Read when drawn: a field set from an imported constant can come out undefined in the bundled tests.
  readonly questionTypes = computed(() => [...QUESTION_TYPES]);
  get sides() {
    return GUARDRAIL_SIDES;
  }
  get hazards() {
    return HAZARDS;
  }

  readonly readOnly = this.workflows.activeReadOnly;
  readonly data = computed<Data>(() => this.node().data ?? {});
  readonly mode = computed(() => {
    const mode = this.data()['mode'];
    return mode === 'expression' || mode === 'decide' ? mode : 'keyword';
  });
  readonly unsure = computed(() => unsurePort(this.node()));
  readonly routes = computed(() => routePorts(this.node()));
  readonly fallbackOptions = computed(() => [
    { value: '', label: 'Fail the step' },
    ...this.node()
      .ports.filter((p) => p.role === 'message-out')
      .map((p) => ({ value: p.id, label: `Take "${p.name || 'Unnamed route'}"` })),
  ]);
  readonly auto = computed<Data>(() => record(this.data()['autoResolve']));
  readonly guardrails = computed<Data>(() => record(this.data()['guardrails']));
  readonly questions = computed(() => questionsOf(this.data()));
  readonly notConfigured = computed(() =>
    !this.transport.available() && usesDecisions(this.node()) ? notConfiguredConsequence(this.node().kind) : null,
  );

  id(name: string): string {
    return `${this.scope()}-dc-${name}`;
  }

  str(key: string): string {
    const value = this.data()[key];
    return typeof value === 'string' ? value : '';
  }

  blank(text: string): string | undefined {
    return text.trim() === '' ? undefined : text;
  }

  percent(key: string, fallback: number): number {
    return percentOf(this.data()[key], fallback);
  }

  fraction(value: unknown): number | undefined {
    return fractionFrom(value);
  }

  openKeys(): void {
    this.settingsDialog.open('api-keys');
  }

  patch(partial: Data): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }

  // Router

  routeCriterion(portId: string): string {
    const value = record(this.data()['routeCriteria'])[portId];
    return typeof value === 'string' ? value : '';
  }

  setRouteCriterion(portId: string, text: string): void {
    this.patch({ routeCriteria: withRouteCriterion(this.data()['routeCriteria'], portId, text) });
  }

  setUnsure(on: boolean): void {
    const node = this.node();
    if (on) {
      const added = addUnsureRoute(node, Date.now());
      if (!added) return;
      this.workflows.updateNodePorts(node.id, added.ports);
      this.patch({ unsurePortId: added.unsurePortId });
      return;
    }
    const ports = removeUnsureRoute(node);
    this.patch({ unsurePortId: undefined });
    if (ports) this.workflows.updateNodePorts(node.id, ports);
  }

  // Approval gate

  autoText(key: string): string {
    const value = this.auto()[key];
    return typeof value === 'string' ? value : '';
  }

  autoPercent(key: string, fallback: number): number {
    return percentOf(this.auto()[key], fallback);
  }

  patchAuto(change: Data): void {
    const merged: Data = { ...this.auto(), ...change };
    for (const [key, value] of Object.entries(merged)) if (value === undefined) delete merged[key];
    this.patch({ autoResolve: merged });
  }

  // Portal guardrails

  sideOf(side: GuardrailSide): Data {
    return record(this.guardrails()[side]);
  }

  hazardChosen(side: GuardrailSide, hazard: Hazard): boolean {
    return chosenHazards(this.sideOf(side)).includes(hazard);
  }

  toggleHazard(side: GuardrailSide, hazard: Hazard, on: boolean): void {
    this.patchSide(side, { hazards: toggledHazards(this.sideOf(side), hazard, on) });
  }

  patchSide(side: GuardrailSide, change: Data): void {
    this.patch({ guardrails: withGuardrailSide(this.data()['guardrails'], side, change) });
  }

  guardText(key: 'refusalMessage' | 'supportMessage'): string {
    const value = this.guardrails()[key];
    return typeof value === 'string' ? value : '';
  }

  setGuardMessage(key: 'refusalMessage' | 'supportMessage', text: string): void {
    this.patch({ guardrails: withGuardrailMessage(this.data()['guardrails'], key, text) });
  }

  // Decide questions

  idValid(question: DecideQuestion, index: number): boolean {
    return validQuestionId(question.id, index, this.questions());
  }

  readAs(question: DecideQuestion): string {
    return answerPath(question, this.data()['resultKey']);
  }

  levels(text: string): string[] {
    return parseLevels(text);
  }

  addQuestion(type: QuestionType): void {
    this.writeQuestions(withNewQuestion(this.questions(), type));
  }

  removeQuestion(index: number): void {
    this.writeQuestions(this.questions().filter((_, i) => i !== index));
  }

  retype(index: number, type: QuestionType): void {
    this.editQuestion(index, (q) => withQuestionType(q, type));
  }

  setQuestion(index: number, change: Partial<DecideQuestion>): void {
    this.editQuestion(index, (q) => ({ ...q, ...change }));
  }

  setCriterion(index: number, key: 'yes' | 'no', text: string): void {
    this.editQuestion(index, (q) => withCriterion(q, key, text));
  }

  addOption(index: number): void {
    this.editQuestion(index, (q) => ({ ...q, options: [...(q.options ?? []), { label: nextOptionLabel(q.options ?? []) }] }));
  }

  removeOption(index: number, option: number): void {
    this.editQuestion(index, (q) => ({ ...q, options: (q.options ?? []).filter((_, o) => o !== option) }));
  }

  setOption(index: number, option: number, change: { label?: string; description?: string }): void {
    this.editQuestion(index, (q) => ({ ...q, options: (q.options ?? []).map((o, n) => (n === option ? { ...o, ...change } : o)) }));
  }

  private editQuestion(index: number, edit: (question: DecideQuestion) => DecideQuestion): void {
    const list = this.questions();
    if (!list[index]) return;
    this.writeQuestions(list.map((q, i) => (i === index ? edit(q) : q)));
  }

  private writeQuestions(list: DecideQuestion[]): void {
    this.patch({ questions: list });
  }
}

function record(value: unknown): Data {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : {};
}
