/**
 * Schedules: a schedule trigger stores a five-field cron expression in UTC plus the zone the user thinks in.
 * These functions convert between that and the simple form the editor shows, expand and match cron fields,
 * list the next runs and describe a schedule in words. Conversions use the zone's offset at one instant.
 */
import cronstrue from 'cronstrue';

/** Frequencies of the schedule form. */
export type ScheduleFrequency = 'hourly' | 'daily' | 'weekly' | 'monthly' | 'custom';

/** The editor's form of a schedule, in local time; derived from the cron text, never stored. */
export interface Schedule {
  frequency: ScheduleFrequency;
  minute: number;
  hour: number;
  /** 0 = Sunday. */
  weekdays: number[];
  dayOfMonth: number;
}

export const WEEKDAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
export const WEEKDAY_LETTERS = ['S', 'M', 'T', 'W', 'T', 'F', 'S'] as const;

/** Day-of-month item meaning the last day of the month (cloud cron runners accept it). */
export const LAST_DAY_OF_MONTH = 'L';

/**
 * UTC months that follow a month of 31 days: a local day 31 that spills past midnight into the next UTC day
 * lands on day 1 of exactly these months.
 */
const MONTHS_AFTER_31_DAY_MONTHS = [1, 2, 4, 6, 8, 9, 11];

const MINUTES_PER_DAY = 1440;
const MAX_SCAN_MINUTES = 576_000; // 400 days

/** The default form of a frequency. */
export function defaultSchedule(frequency: ScheduleFrequency = 'weekly'): Schedule {
  return { frequency, minute: 0, hour: 9, weekdays: [1, 2, 3, 4, 5], dayOfMonth: 1 };
}

/** The platform's current IANA zone, "UTC" when unavailable. */
export function localTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof zone === 'string' && zone !== '' ? zone : 'UTC';
  } catch {
    return 'UTC';
  }
}

/** The platform's zone names sorted, or ["UTC"] when it cannot list them. */
export function supportedTimeZones(): string[] {
  try {
    const list = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.('timeZone');
    return list && list.length > 0 ? [...list].sort() : ['UTC'];
  } catch {
    return ['UTC'];
  }
}

const offsetFormatters = new Map<string, Intl.DateTimeFormat | null>();

function offsetFormatter(zone: string): Intl.DateTimeFormat | null {
  if (!offsetFormatters.has(zone)) {
    let fmt: Intl.DateTimeFormat | null = null;
    try {
      fmt = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        hourCycle: 'h23',
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
      });
    } catch {
      fmt = null;
    }
    offsetFormatters.set(zone, fmt);
  }
  return offsetFormatters.get(zone) ?? null;
}

/** The zone's offset from UTC in minutes at the instant (local minus UTC, rounded); 0 for an invalid zone. */
export function zoneOffsetMinutes(zone: string, instant: Date = new Date()): number {
  const fmt = offsetFormatter(zone);
  const ms = instant.getTime();
  if (!fmt || !Number.isFinite(ms)) return 0;
  const parts: Record<string, number> = {};
  for (const p of fmt.formatToParts(instant)) {
    if (p.type !== 'literal') parts[p.type] = Number(p.value);
  }
  const asUtc = Date.UTC(parts['year'], parts['month'] - 1, parts['day'], parts['hour'] % 24, parts['minute'], parts['second']);
  const wholeSeconds = Math.floor(ms / 1000) * 1000;
  return Math.round((asUtc - wholeSeconds) / 60000);
}

/** "UTC" for offset 0, else "UTC+HH:MM" or "UTC-HH:MM". */
export function zoneOffsetLabel(zone: string, instant: Date = new Date()): string {
  const offset = zoneOffsetMinutes(zone, instant);
  if (offset === 0) return 'UTC';
  const abs = Math.abs(offset);
  const hh = String(Math.floor(abs / 60)).padStart(2, '0');
  const mm = String(abs % 60).padStart(2, '0');
  return `UTC${offset > 0 ? '+' : '-'}${hh}:${mm}`;
}

/** True when the offset on the first day of any of the next 12 months differs from the offset at the instant. */
export function zoneHasOffsetChange(zone: string, instant: Date = new Date()): boolean {
  const now = zoneOffsetMinutes(zone, instant);
  const year = instant.getUTCFullYear();
  const month = instant.getUTCMonth();
  for (let i = 1; i <= 12; i += 1) {
    if (zoneOffsetMinutes(zone, new Date(Date.UTC(year, month + i, 1))) !== now) return true;
  }
  return false;
}

/**
 * Sorted distinct values of one cron field: comma-separated items of "*" or "?", n, a-b, each optionally
 * followed by "/step". A wrapping range (22-2) runs to the maximum and on from the minimum. Bad items are skipped.
 */
export function expandCronField(field: string, min: number, max: number): number[] {
  const values = new Set<number>();
  for (const rawItem of field.split(',')) {
    const item = rawItem.trim();
    if (item === '') continue;
    const slash = item.indexOf('/');
    let base = item;
    let step = 1;
    let hasStep = false;
    if (slash >= 0) {
      const stepText = item.slice(slash + 1);
      if (!/^\d+$/.test(stepText)) continue;
      step = Number(stepText);
      if (step === 0) continue;
      hasStep = true;
      base = item.slice(0, slash);
    }
    let start: number;
    let end: number;
    if (base === '*' || base === '?') {
      start = min;
      end = max;
    } else if (/^\d+-\d+$/.test(base)) {
      const [a, b] = base.split('-').map(Number);
      start = a;
      end = b;
    } else if (/^\d+$/.test(base)) {
      start = Number(base);
      end = hasStep ? max : start;
    } else {
      continue;
    }
    if (start > end) {
      let v = start;
      for (; v <= max; v += step) values.add(v);
      for (v = min; v <= end; v += step) values.add(v);
    } else {
      for (let v = start; v <= end; v += step) if (v >= min && v <= max) values.add(v);
    }
  }
  return [...values].sort((a, b) => a - b);
}

function splitCron(cron: string): string[] | null {
  if (typeof cron !== 'string') return null;
  const fields = cron.trim().split(/\s+/);
  return fields.length === 5 && fields[0] !== '' ? fields : null;
}

function isRestricted(field: string): boolean {
  return field !== '*' && field !== '?';
}

function expandWeekdays(field: string): number[] {
  return [...new Set(expandCronField(field, 0, 7).map((d) => d % 7))].sort((a, b) => a - b);
}

/** A cron expression expanded once, for repeated matching. */
interface CompiledCron {
  minutes: Set<number>;
  hours: Set<number>;
  days: Set<number>;
  lastDay: boolean;
  months: Set<number>;
  weekdays: Set<number>;
  domRestricted: boolean;
  dowRestricted: boolean;
}

function compileCron(cron: string): CompiledCron | null {
  const f = splitCron(cron);
  if (!f) return null;
  const domItems = f[2].split(',').map((s) => s.trim());
  return {
    minutes: new Set(expandCronField(f[0], 0, 59)),
    hours: new Set(expandCronField(f[1], 0, 23)),
    days: new Set(expandCronField(domItems.filter((s) => s.toUpperCase() !== LAST_DAY_OF_MONTH).join(','), 1, 31)),
    lastDay: domItems.some((s) => s.toUpperCase() === LAST_DAY_OF_MONTH),
    months: new Set(expandCronField(f[3], 1, 12)),
    weekdays: new Set(expandWeekdays(f[4])),
    domRestricted: isRestricted(f[2]),
    dowRestricted: isRestricted(f[4]),
  };
}

function daysInUtcMonth(year: number, monthIndex: number): number {
  return new Date(Date.UTC(year, monthIndex + 1, 0)).getUTCDate();
}

function dayMatches(c: CompiledCron, d: Date): boolean {
  const date = d.getUTCDate();
  const domOk = c.days.has(date) || (c.lastDay && date === daysInUtcMonth(d.getUTCFullYear(), d.getUTCMonth()));
  const dowOk = c.weekdays.has(d.getUTCDay());
  if (c.domRestricted && c.dowRestricted) return domOk || dowOk;
  if (c.domRestricted) return domOk;
  if (c.dowRestricted) return dowOk;
  return true;
}

function compiledMatches(c: CompiledCron, d: Date): boolean {
  return c.minutes.has(d.getUTCMinutes()) && c.hours.has(d.getUTCHours()) && c.months.has(d.getUTCMonth() + 1) && dayMatches(c, d);
}

// The editor asks about one expression many times in a row; keep the last one expanded.
let lastCompiled: { text: string; compiled: CompiledCron | null } | null = null;

/**
 * Whether the instant's UTC minute matches the cron text. Day of month and day of week: when both are
 * restricted either may match; "L" in the day of month is the month's last day.
 */
export function cronMatches(cron: string, instant: Date): boolean {
  if (lastCompiled?.text !== cron) lastCompiled = { text: cron, compiled: compileCron(cron) };
  const c = lastCompiled.compiled;
  return c !== null && compiledMatches(c, instant);
}

/**
 * Up to `count` run instants after `from`, starting at the next whole minute and scanning at most 400 days.
 * Whole days and hours that cannot match are skipped, which gives the same result as a minute-by-minute scan.
 */
export function nextCronRuns(cron: string, count = 3, from: Date = new Date()): Date[] {
  const c = compileCron(cron);
  const runs: Date[] = [];
  if (!c || count <= 0 || !Number.isFinite(from.getTime())) return runs;
  const start = Math.floor(from.getTime() / 60000) * 60000 + 60000;
  const limit = start + MAX_SCAN_MINUTES * 60000;
  let t = start;
  while (t < limit && runs.length < count) {
    const d = new Date(t);
    if (!c.months.has(d.getUTCMonth() + 1) || !dayMatches(c, d)) {
      t = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + 1);
      continue;
    }
    if (!c.hours.has(d.getUTCHours())) {
      t = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCHours() + 1);
      continue;
    }
    if (c.minutes.has(d.getUTCMinutes())) runs.push(d);
    t += 60000;
  }
  return runs;
}

function clampInt(value: unknown, min: number, max: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return min;
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** Shifts a local (or UTC) time of day by an offset: the day shift is -1, 0 or +1. */
function shiftTime(hour: number, minute: number, offsetMinutes: number): { hour: number; minute: number; dayShift: number } {
  const total = hour * 60 + minute + offsetMinutes;
  const dayShift = Math.floor(total / MINUTES_PER_DAY);
  const inDay = ((total % MINUTES_PER_DAY) + MINUTES_PER_DAY) % MINUTES_PER_DAY;
  return { hour: Math.floor(inDay / 60), minute: inDay % 60, dayShift };
}

function weekdayList(days: number[]): string {
  return [...new Set(days.map((d) => ((d % 7) + 7) % 7))].sort((a, b) => a - b).join(',');
}

/**
 * The UTC day-of-month and month fields that run on local day `day` when the local time falls on another UTC
 * day. Local days near a month end do not map to one UTC day number: day 1 a day earlier is the previous month's
 * last day ("L"), day 31 a day later is day 1 of the months after the 31-day months, and a UTC day that a short
 * month lacks locally is left out of those months. In the few cases one five-field expression cannot hold
 * (days 28 to 30 a day later, day 29 a day earlier), the expression never runs on a wrong local day; it skips
 * the months where the local day is that month's last day (or 29 February).
 */
function monthlyUtcFields(day: number, dayShift: number): { dom: string; month: string } {
  if (dayShift === 0) return { dom: String(day), month: '*' };
  if (dayShift < 0) {
    if (day === 1) return { dom: LAST_DAY_OF_MONTH, month: '*' };
    if (day === 31) return { dom: '30', month: '1,3,5,7,8,10,12' };
    if (day >= 29) return { dom: String(day - 1), month: '1,3,4,5,6,7,8,9,10,11,12' };
    return { dom: String(day - 1), month: '*' };
  }
  if (day === 31) return { dom: '1', month: MONTHS_AFTER_31_DAY_MONTHS.join(',') };
  return { dom: String(day + 1), month: '*' };
}

/** The UTC cron text of a schedule form in the zone, with the zone's offset at the instant. */
export function scheduleToCron(schedule: Schedule, zone: string, instant: Date = new Date()): string {
  const minute = clampInt(schedule.minute, 0, 59);
  const hour = clampInt(schedule.hour, 0, 23);
  const offset = zoneOffsetMinutes(zone, instant);
  const utc = shiftTime(hour, minute, -offset);
  switch (schedule.frequency) {
    case 'hourly':
      return `${minute} * * * *`;
    case 'daily':
      return `${utc.minute} ${utc.hour} * * *`;
    case 'weekly': {
      const days = Array.isArray(schedule.weekdays) && schedule.weekdays.length > 0 ? schedule.weekdays : [1];
      const shifted = days.map((d) => clampInt(d, 0, 6) + utc.dayShift);
      return `${utc.minute} ${utc.hour} * * ${weekdayList(shifted)}`;
    }
    case 'monthly': {
      const { dom, month } = monthlyUtcFields(clampInt(schedule.dayOfMonth, 1, 31), utc.dayShift);
      return `${utc.minute} ${utc.hour} ${dom} ${month} *`;
    }
    case 'custom':
      return `${minute} ${hour} * * *`;
    default: {
      const never: never = schedule.frequency;
      return never;
    }
  }
}

function plainNumber(text: string, min: number, max: number): number | null {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= min && n <= max ? n : null;
}

function sameSet(a: number[], b: number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** The local monthly form of UTC day-of-month and month fields, or null when it is not a plain monthly day. */
function monthlyFromUtc(domField: string, monthField: string, dayShift: number): number | null {
  let candidate: number;
  if (domField.toUpperCase() === LAST_DAY_OF_MONTH) {
    if (dayShift !== 1) return null;
    candidate = 1;
  } else {
    const day = plainNumber(domField, 1, 31);
    if (day === null) return null;
    candidate = day + dayShift;
    // UTC day 1 a day earlier locally can only be local day 31 (written for the months after 31-day months).
    if (candidate === 0) candidate = 31;
  }
  if (candidate < 1 || candidate > 31) return null;
  // Accept only what this module itself would write for that local day, so the form never misstates when it runs.
  const expected = monthlyUtcFields(candidate, -dayShift);
  const domMatches = expected.dom.toUpperCase() === domField.toUpperCase();
  const monthMatches = sameSet(expandCronField(expected.month, 1, 12), expandCronField(monthField, 1, 12));
  return domMatches && monthMatches ? candidate : null;
}

/** The schedule form of a UTC cron text in the zone; every expression the form cannot show is "custom". */
export function cronToSchedule(cron: string, zone: string, instant: Date = new Date()): Schedule {
  const custom = defaultSchedule('custom');
  const f = splitCron(cron);
  if (!f) return custom;
  const [minuteField, hourField, domField, monthField, dowField] = f;
  const minute = plainNumber(minuteField, 0, 59);
  if (minute === null) return custom;
  const domRestricted = isRestricted(domField);
  const dowRestricted = isRestricted(dowField);
  if (hourField === '*') {
    const hourly = monthField === '*' && domField === '*' && dowField === '*';
    return hourly ? { ...defaultSchedule('hourly'), minute } : custom;
  }
  const hour = plainNumber(hourField, 0, 23);
  if (hour === null) return custom;
  const local = shiftTime(hour, minute, zoneOffsetMinutes(zone, instant));
  if (domRestricted && !dowRestricted) {
    const day = monthlyFromUtc(domField, monthField, local.dayShift);
    return day === null ? custom : { ...defaultSchedule('monthly'), minute: local.minute, hour: local.hour, dayOfMonth: day };
  }
  if (monthField !== '*') return custom;
  if (dowRestricted && !domRestricted) {
    const days = expandWeekdays(dowField);
    if (days.length === 0) return custom;
    const weekdays = weekdayList(days.map((d) => d + local.dayShift))
      .split(',')
      .map(Number);
    return { ...defaultSchedule('weekly'), minute: local.minute, hour: local.hour, weekdays };
  }
  if (!domRestricted && !dowRestricted) {
    return { ...defaultSchedule('daily'), minute: local.minute, hour: local.hour };
  }
  return custom;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** A sentence describing the schedule form in its zone. */
export function describeSchedule(schedule: Schedule, zone: string): string {
  const time = `${two(clampInt(schedule.hour, 0, 23))}:${two(clampInt(schedule.minute, 0, 59))}`;
  const zoneText = zone.replace(/_/g, ' ');
  switch (schedule.frequency) {
    case 'hourly':
      return `Every hour at :${two(clampInt(schedule.minute, 0, 59))}`;
    case 'daily':
      return `Every day at ${time} ${zoneText}`;
    case 'weekly': {
      const days = [...new Set(schedule.weekdays ?? [])].filter((d) => d >= 0 && d <= 6).sort((a, b) => a - b);
      if (days.length === 0) return 'Pick at least one day';
      const key = days.join(',');
      let which: string;
      if (days.length === 7) which = 'every day';
      else if (key === '1,2,3,4,5') which = 'weekdays';
      else if (key === '0,6') which = 'weekends';
      else which = days.map((d) => WEEKDAY_NAMES[d]).join(', ');
      return `At ${time} ${zoneText}, ${which}`;
    }
    case 'monthly':
      return `Day ${clampInt(schedule.dayOfMonth, 1, 31)} of every month at ${time} ${zoneText}`;
    case 'custom':
      return 'Custom cron expression';
    default: {
      const never: never = schedule.frequency;
      return never;
    }
  }
}

/** A cron expression in words (UTC, 24-hour clock), or null when the describer cannot read it. */
export function describeCron(cron: string): string | null {
  if (!splitCron(cron)) return null;
  try {
    return cronstrue.toString(cron.trim(), { use24HourTimeFormat: true, throwExceptionOnParseError: true });
  } catch {
    return null;
  }
}

/** The instant in the zone as short weekday, day, short month and 24-hour "HH:MM"; ISO text for a bad zone. */
export function formatRunTime(instant: Date, zone: string): string {
  try {
    return new Intl.DateTimeFormat(undefined, {
      timeZone: zone,
      weekday: 'short',
      day: 'numeric',
      month: 'short',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    }).format(instant);
  } catch {
    return Number.isFinite(instant.getTime()) ? instant.toISOString() : String(instant);
  }
}
