import { ChangeDetectionStrategy, Component, computed, effect, inject, input, signal, untracked } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { InputText } from 'primeng/inputtext';
import { RadioButton } from 'primeng/radiobutton';
import { Select } from 'primeng/select';
import { InfoPopover } from '../frame';
import {
  WEEKDAY_LETTERS,
  WEEKDAY_NAMES,
  WorkflowService,
  supportedTimeZones,
  zoneHasOffsetChange,
  type ScheduleFrequency,
  type WorkflowNode,
} from '../workflow';
import {
  SCHEDULE_FREQUENCIES,
  commitPlan,
  customCronReading,
  frequencyChange,
  scheduleCron,
  scheduleFrequency,
  schedulePlan,
  scheduleSummary,
  scheduleZone,
  stepScheduleNumber,
  toggleWeekday,
  typedScheduleNumber,
  zoneChange,
  zoneOptionLabel,
  type ScheduleNumberField,
} from './logic';

/** A schedule trigger's editor: frequency, time, days and zone in local terms, stored as UTC cron text. */
@Component({
  selector: 'app-schedule-section',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, InputText, RadioButton, Select, InfoPopover],
  styleUrl: './inspector.css',
  template: `
    <div class="zelkor-props__subhead">
      <span>Schedule</span>
      <app-info-popover label="Schedule" icon="ti-help-circle" heading="How schedules run">
        <p>Schedules only fire on a deployed workflow, not in the desktop app or the browser preview.</p>
        <p>The time you set is stored as a UTC cron expression, converted from the zone below.</p>
        @if (observesDaylightSaving()) {
          <p>This zone observes daylight saving, so after a transition the run shifts by an hour until you edit the schedule again.</p>
        }
        <p>Choose Custom to write the cron expression yourself.</p>
      </app-info-popover>
    </div>
    <div class="zelkor-props__row" role="radiogroup" aria-label="Schedule frequency">
      @for (f of frequencies(); track f.value) {
        <span class="zelkor-props__check">
          <p-radiobutton
            [inputId]="id('freq-' + f.value)"
            [name]="id('freq')"
            [value]="f.value"
            [ngModel]="frequency()"
            (ngModelChange)="chooseFrequency($event)"
            [disabled]="readOnly()"
          />
          <label [for]="id('freq-' + f.value)">{{ f.label }}</label>
        </span>
      }
    </div>
    @if (frequency() === 'custom') {
      <input
        pInputText
        class="zelkor-props__input"
        [id]="id('cron')"
        placeholder="0 9 * * 1-5"
        aria-label="Cron expression (UTC)"
        [ngModel]="cron()"
        (ngModelChange)="patch({ cron: $event })"
        [disabled]="readOnly()"
      />
      <p class="zelkor-props__hint">{{ cronReading() }}</p>
    } @else {
      <span class="zelkor-props__label">{{ frequency() === 'hourly' ? 'At minute' : 'Time' }}</span>
      <div class="zelkor-props__row">
        @if (frequency() !== 'hourly') {
          <input
            pInputText
            class="zelkor-props__input"
            inputmode="numeric"
            aria-label="Hour"
            [id]="id('hour')"
            [ngModel]="two(plan().hour)"
            (ngModelChange)="typeNumber('hour', $event)"
            (keydown)="stepKey('hour', $event)"
            [disabled]="readOnly()"
          />
          <span>:</span>
        }
        <input
          pInputText
          class="zelkor-props__input"
          inputmode="numeric"
          aria-label="Minute"
          [id]="id('minute')"
          [ngModel]="two(plan().minute)"
          (ngModelChange)="typeNumber('minute', $event)"
          (keydown)="stepKey('minute', $event)"
          [disabled]="readOnly()"
        />
      </div>
      @if (frequency() === 'weekly') {
        <span class="zelkor-props__label">Days</span>
        <div class="zelkor-props__row">
          @for (letter of letters(); track $index) {
            <button
              type="button"
              class="zelkor-props__icon-button"
              [class.zelkor-props__day--on]="plan().weekdays.includes($index)"
              [attr.aria-pressed]="plan().weekdays.includes($index)"
              [attr.aria-label]="dayNames()[$index]"
              (click)="toggleDay($index)"
              [disabled]="readOnly()"
            >
              {{ letter }}
            </button>
          }
        </div>
      }
      @if (frequency() === 'monthly') {
        <label class="zelkor-props__label" [for]="id('dom')">Day of month</label>
        <input
          pInputText
          class="zelkor-props__input"
          inputmode="numeric"
          [id]="id('dom')"
          [ngModel]="plan().dayOfMonth"
          (ngModelChange)="typeNumber('dayOfMonth', $event)"
          (keydown)="stepKey('dayOfMonth', $event)"
          [disabled]="readOnly()"
        />
      }
    }
    @if (frequency() !== 'hourly') {
      <label class="zelkor-props__label" [for]="id('zone')">Timezone</label>
      <p-select
        fluid
        filter
        [inputId]="id('zone')"
        [options]="zoneOptions()"
        optionLabel="label"
        optionValue="value"
        [ngModel]="zone()"
        (ngModelChange)="chooseZone($event)"
        [disabled]="readOnly()"
      />
    }
    <div class="zelkor-props__line zelkor-props__schedule-summary">
      <div>{{ summary().description }}</div>
      @if (summary().next.length > 0) {
        <div>Next</div>
        @for (run of summary().next; track $index) {
          <div class="zelkor-props__schedule-run">{{ run }}</div>
        }
      }
      <div>
        UTC cron <code>{{ summary().utcCron }}</code>
      </div>
    </div>
  `,
})
export class ScheduleSection {
  private readonly workflows = inject(WorkflowService);

  readonly node = input.required<WorkflowNode>();
  readonly scope = input('panel');

  // Read through signals: a field copied from an imported constant can be read before its module ran.
  readonly frequencies = computed(() => SCHEDULE_FREQUENCIES);
  readonly letters = computed(() => WEEKDAY_LETTERS);
  readonly dayNames = computed(() => WEEKDAY_NAMES);
  readonly readOnly = this.workflows.activeReadOnly;

  /** The node on which the user chose Custom; forgotten once another node is shown. */
  private readonly customCronNodeId = signal<string | null>(null);

  readonly data = computed(() => (this.node().data ?? {}) as Record<string, unknown>);
  readonly zone = computed(() => scheduleZone(this.data()));
  readonly cron = computed(() => scheduleCron(this.data()));
  readonly plan = computed(() => schedulePlan(this.data(), this.zone()));
  readonly frequency = computed(() => scheduleFrequency(this.plan(), this.customCronNodeId(), this.node().id));
  readonly cronReading = computed(() => customCronReading(this.cron()));
  readonly summary = computed(() => scheduleSummary(this.plan(), this.cron(), this.zone()));
  readonly observesDaylightSaving = computed(() => zoneHasOffsetChange(this.zone()));
  readonly zoneOptions = computed(() => {
    const zones = supportedTimeZones();
    const current = this.zone();
    if (!zones.includes(current)) zones.unshift(current);
    return zones.map((value) => ({ value, label: zoneOptionLabel(value) }));
  });

  constructor() {
    let shown: string | null = null;
    effect(() => {
      const id = this.node().id;
      if (shown !== null && id !== shown) untracked(() => this.customCronNodeId.set(null));
      shown = id;
    });
  }

  id(part: string): string {
    return `${this.scope()}-sched-${part}`;
  }

  two(n: number): string {
    return String(n).padStart(2, '0');
  }

  patch(partial: Record<string, unknown>): void {
    this.workflows.updateNodeData(this.node().id, partial);
  }

  chooseFrequency(next: ScheduleFrequency): void {
    const change = frequencyChange(this.frequency(), next, this.plan(), this.zone());
    if (!change) return;
    this.customCronNodeId.set(change.custom ? this.node().id : null);
    this.patch(change.patch);
  }

  typeNumber(field: ScheduleNumberField, text: string): void {
    const value = typedScheduleNumber(field, text);
    if (value !== null) this.patch(commitPlan({ ...this.plan(), [field]: value }, this.zone()));
  }

  stepKey(field: ScheduleNumberField, event: KeyboardEvent): void {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    const value = stepScheduleNumber(field, this.plan()[field], event.key === 'ArrowUp' ? 1 : -1);
    this.patch(commitPlan({ ...this.plan(), [field]: value }, this.zone()));
  }

  toggleDay(day: number): void {
    const weekdays = toggleWeekday(this.plan().weekdays, day);
    if (weekdays) this.patch(commitPlan({ ...this.plan(), weekdays }, this.zone()));
  }

  chooseZone(zone: string | null): void {
    if (zone) this.patch(zoneChange(this.frequency(), this.plan(), zone));
  }
}
