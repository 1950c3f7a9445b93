import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { DecisionTransport } from '../../decisions';
import { WorkflowService, type WorkflowNode } from '../../workflow';
import {
  DEFAULT_FIRE_AT,
  DEFAULT_MIN_FIT,
  DEFAULT_TOP_K,
  VERIFY_CHECKS,
  VERIFY_ON_FAIL,
  activeChecks,
  customChecks,
  fireAtValue,
  minFitValue,
  percentShown,
  preselectOf,
  preselectPatch,
  toggledChecks,
  topKValue,
  verifyNeedsFallback,
  verifyOf,
  verifyPatch,
} from '../agent-config.logic';

/** The decision-service options of an agent: verifying its answer and preselecting tools and skills. */
@Component({
  selector: 'app-agent-decisions',
  changeDetection: ChangeDetectionStrategy.OnPush,
  styleUrls: ['../properties.css'],
  template: `
    <section class="zelkor-props__section" aria-label="Orvalis">
      <h3 class="zelkor-props__heading">Orvalis</h3>
      <label class="zelkor-props__check">
        <input type="checkbox" [id]="id('verify')" [checked]="verifyOn()" (change)="setVerify({ enabled: $any($event.target).checked })" />
        Verify the output
      </label>
      @if (verifyOn()) {
        <div class="zelkor-props__row">
          @for (check of checks; track check.value) {
            <label class="zelkor-props__check">
              <input type="checkbox" [checked]="active().includes(check.value)" (change)="toggleCheck(check.value, $any($event.target))" />
              {{ check.label }}
            </label>
          }
        </div>
        <label class="zelkor-props__label" [for]="id('verify-custom')">Extra checks, one per line</label>
        <textarea
          #custom
          class="zelkor-props__input"
          rows="2"
          title="Each line is a yes/no question where yes means something is wrong"
          [id]="id('verify-custom')"
          [value]="customText()"
          (change)="setVerify({ custom: customChecksOf(custom.value) })"
        ></textarea>
        <label class="zelkor-props__label" [for]="id('verify-fire')">Flag at</label>
        <input
          #fire
          class="zelkor-props__input"
          type="number"
          min="1"
          max="100"
          [id]="id('verify-fire')"
          [value]="fireAt()"
          (change)="setFireAt(fire)"
        />
        <label class="zelkor-props__label" [for]="id('verify-onfail')">When a check fires</label>
        <select #onfail class="zelkor-props__select" [id]="id('verify-onfail')" (change)="setVerify({ onFail: onfail.value })">
          @for (o of onFail; track o.value) {
            <option [value]="o.value" [selected]="o.value === onFailValue()">{{ o.label }}</option>
          }
        </select>
        <p class="zelkor-props__hint">
          Asks calibrated yes/no checks about the answer; any one at or above the threshold flags it.
          @if (needsFallback()) {
            Turn on a Fallback model under Reliability, or a flagged answer fails the step.
          }
        </p>
      }
      <label class="zelkor-props__check">
        <input
          type="checkbox"
          [id]="id('preselect')"
          [checked]="preselectOn()"
          (change)="setPreselect({ enabled: $any($event.target).checked })"
        />
        Preselect tools and skills
      </label>
      @if (preselectOn()) {
        <div class="zelkor-props__row">
          <label class="zelkor-props__check">
            <input
              type="checkbox"
              [checked]="preselect()['tools'] !== false"
              (change)="setPreselect({ tools: $any($event.target).checked ? undefined : false })"
            />
            Tools
          </label>
          <label class="zelkor-props__check">
            <input
              type="checkbox"
              [checked]="preselect()['skills'] !== false"
              (change)="setPreselect({ skills: $any($event.target).checked ? undefined : false })"
            />
            Skills
          </label>
        </div>
        <label class="zelkor-props__label" [for]="id('preselect-topk')">Keep up to</label>
        <input
          #topk
          class="zelkor-props__input"
          type="number"
          min="1"
          max="20"
          [id]="id('preselect-topk')"
          [value]="topK()"
          (change)="setTopK(topk)"
        />
        <label class="zelkor-props__label" [for]="id('preselect-minfit')">Minimum fit</label>
        <input
          #minfit
          class="zelkor-props__input"
          type="number"
          min="0"
          max="100"
          [id]="id('preselect-minfit')"
          [value]="minFit()"
          (change)="setMinFit(minfit)"
        />
        <p class="zelkor-props__hint">Offers the model only what fits each turn. Tools never drop to zero; skills can.</p>
      }
      @if ((verifyOn() || preselectOn()) && !decisions.available()) {
        <p class="zelkor-props__warn" role="alert">
          Add a Kestrova key in Settings or sign in to Zelkor Cloud, or this step fails when it runs.
        </p>
      }
    </section>
  `,
})
export class AgentDecisions {
  private readonly workflow = inject(WorkflowService);
  readonly decisions = inject(DecisionTransport);

  readonly agent = input.required<WorkflowNode>();
  readonly scope = input('panel');

  readonly checks = VERIFY_CHECKS;
  readonly onFail = VERIFY_ON_FAIL;
  readonly verify = computed(() => verifyOf(this.agent().data));
  readonly preselect = computed(() => preselectOf(this.agent().data));
  readonly verifyOn = computed(() => this.verify()['enabled'] === true);
  readonly preselectOn = computed(() => this.preselect()['enabled'] === true);
  readonly active = computed(() => activeChecks(this.verify()));
  readonly customText = computed(() => (Array.isArray(this.verify()['custom']) ? (this.verify()['custom'] as string[]).join('\n') : ''));
  readonly fireAt = computed(() => percentShown(this.verify()['fireAt'], DEFAULT_FIRE_AT));
  readonly onFailValue = computed(() => (this.verify()['onFail'] as string | undefined) ?? 'fallback');
  readonly needsFallback = computed(() => verifyNeedsFallback(this.agent().data));
  readonly topK = computed(() => (typeof this.preselect()['topK'] === 'number' ? (this.preselect()['topK'] as number) : DEFAULT_TOP_K));
  readonly minFit = computed(() => percentShown(this.preselect()['minFit'], DEFAULT_MIN_FIT));

  id(name: string): string {
    return `${this.scope()}-${name}`;
  }

  setVerify(change: Record<string, unknown>): void {
    this.workflow.updateNodeData(this.agent().id, verifyPatch(this.agent().data, change));
  }

  setPreselect(change: Record<string, unknown>): void {
    this.workflow.updateNodeData(this.agent().id, preselectPatch(this.agent().data, change));
  }

  /** The box follows the stored set: the last check stays on. */
  toggleCheck(check: string, box: HTMLInputElement): void {
    const checks = toggledChecks(this.verify(), check);
    this.setVerify({ checks });
    box.checked = checks.includes(check);
  }

  customChecksOf(text: string): string[] | undefined {
    return customChecks(text);
  }

  setFireAt(field: HTMLInputElement): void {
    const fireAt = fireAtValue(field.value);
    this.setVerify({ fireAt });
    field.value = String(percentShown(fireAt, DEFAULT_FIRE_AT));
  }

  setTopK(field: HTMLInputElement): void {
    const topK = topKValue(field.value);
    this.setPreselect({ topK });
    field.value = String(topK ?? DEFAULT_TOP_K);
  }

  setMinFit(field: HTMLInputElement): void {
    const minFit = minFitValue(field.value);
    this.setPreselect({ minFit });
    field.value = String(percentShown(minFit, DEFAULT_MIN_FIT));
  }
}
