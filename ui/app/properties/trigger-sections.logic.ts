/**
 * Rules of the trigger editors. Schedules: which zone and plan a schedule node shows, what a change of frequency, number,
 * weekday or zone stores, and the summary under the fields. The node stores only UTC cron text and a zone.
 */
import {
  cronToSchedule,
  describeCron,
  describeSchedule,
  formatRunTime,
  localTimeZone,
  nextCronRuns,
  scheduleToCron,
  zoneOffsetLabel,
  type Schedule,
  type ScheduleFrequency,
} from '../workflow/logic';

type Data = Record<string, unknown>;

export const SCHEDULE_FREQUENCIES: readonly { value: ScheduleFrequency; label: string }[] = [
  { value: 'hourly', label: 'Hourly' },
  { value: 'daily', label: 'Daily' },
  { value: 'weekly', label: 'Weekly' },
  { value: 'monthly', label: 'Monthly' },
  { value: 'custom', label: 'Custom' },
];

export const INVALID_CRON_TEXT = 'Invalid cron expression';

/** The zone the user thinks in: the stored zone trimmed, else the machine's own. */
export function scheduleZone(data: Data, fallback: () => string = localTimeZone): string {
  const zone = typeof data['timezone'] === 'string' ? data['timezone'].trim() : '';
  return zone !== '' ? zone : fallback();
}

export function scheduleCron(data: Data): string {
  return typeof data['cron'] === 'string' ? data['cron'] : '';
}

export function schedulePlan(data: Data, zone: string, instant: Date = new Date()): Schedule {
  return cronToSchedule(scheduleCron(data), zone, instant);
}

/** Custom while the user chose it on this node, else what the cron reads as. */
export function scheduleFrequency(plan: Schedule, customCronNodeId: string | null, nodeId: string): ScheduleFrequency {
  return plan.frequency === 'custom' || customCronNodeId === nodeId ? 'custom' : plan.frequency;
}

/** The data a plan stores: its zone and the UTC cron it runs as there. */
export function commitPlan(plan: Schedule, zone: string, instant: Date = new Date()): Data {
  return { timezone: zone, cron: scheduleToCron(plan, zone, instant) };
}

/**
 * What choosing a frequency does: nothing for the current one; Custom keeps the cron and stores only the zone;
 * another frequency commits the plan with it.
 */
export function frequencyChange(
  current: ScheduleFrequency,
  next: ScheduleFrequency,
  plan: Schedule,
  zone: string,
  instant: Date = new Date(),
): { custom: boolean; patch: Data } | null {
  if (next === current) return null;
  if (next === 'custom') return { custom: true, patch: { timezone: zone } };
  return { custom: false, patch: commitPlan({ ...plan, frequency: next }, zone, instant) };
}

/** What choosing a zone stores: only the zone on a custom schedule, else the zone and the cron recomputed in it. */
export function zoneChange(frequency: ScheduleFrequency, plan: Schedule, zone: string, instant: Date = new Date()): Data {
  return frequency === 'custom' ? { timezone: zone } : commitPlan(plan, zone, instant);
}

export type ScheduleNumberField = 'hour' | 'minute' | 'dayOfMonth';

const FIELD_RANGES: Record<ScheduleNumberField, { min: number; max: number; step: number }> = {
  hour: { min: 0, max: 23, step: 1 },
  minute: { min: 0, max: 59, step: 5 },
  dayOfMonth: { min: 1, max: 31, step: 1 },
};

/** One arrow-key step of a number field, wrapping within its range (minute 57 + 5 is 2). */
export function stepScheduleNumber(field: ScheduleNumberField, value: number, direction: 1 | -1): number {
  const { min, max, step } = FIELD_RANGES[field];
  const span = max - min + 1;
  const base = Number.isFinite(value) ? Math.round(value) : min;
  return ((((base - min + direction * step) % span) + span) % span) + min;
}

/** A typed number clamped into its field's range, or null when the text is not a whole number. */
export function typedScheduleNumber(field: ScheduleNumberField, text: string): number | null {
  const trimmed = String(text).trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const { min, max } = FIELD_RANGES[field];
  return Math.min(max, Math.max(min, Number(trimmed)));
}

/** The weekday list after a toggle, sorted; null when the toggle would remove the last day. */
export function toggleWeekday(days: readonly number[], day: number): number[] | null {
  if (days.includes(day)) {
    const rest = days.filter((d) => d !== day);
    return rest.length === 0 ? null : rest;
  }
  return [...days, day].sort((a, b) => a - b);
}

export function zoneOptionLabel(zone: string, instant: Date = new Date()): string {
  return `${zone.replace(/_/g, ' ')} · ${zoneOffsetLabel(zone, instant)}`;
}

/** The custom cron's reading, in UTC. */
export function customCronReading(cron: string): string {
  const text = cron.trim() === '' ? null : describeCron(cron);
  return text === null ? INVALID_CRON_TEXT : `${text} (UTC)`;
}

export interface ScheduleSummary {
  description: string;
  /** The next runs, formatted in the zone; empty when no cron is set. */
  next: string[];
  /** The stored cron, or "not set". */
  utcCron: string;
}

export function scheduleSummary(plan: Schedule, cron: string, zone: string, from: Date = new Date()): ScheduleSummary {
  const blank = cron.trim() === '';
  return {
    description: describeSchedule(plan, zone),
    next: blank ? [] : nextCronRuns(cron, 3, from).map((d) => formatRunTime(d, zone)),
    utcCron: blank ? 'not set' : cron,
  };
}

/** The deployed workflow's invoke address, or null without a worker address or a saved workflow id. */
export function webhookInvokeUrl(workerUrl: string, workflowId: string | null | undefined): string | null {
  const base = workerUrl.trim().replace(/\/+$/, '');
  if (base === '' || !workflowId) return null;
  return `${base}/agents/workflow-agent/${encodeURIComponent(workflowId)}/trigger`;
}
