import { describe, expect, it } from 'vitest';
import { defaultSchedule, type Schedule } from '../workflow/logic';
import {
  INVALID_CRON_TEXT,
  commitPlan,
  customCronReading,
  frequencyChange,
  scheduleFrequency,
  schedulePlan,
  scheduleSummary,
  scheduleZone,
  stepScheduleNumber,
  toggleWeekday,
  typedScheduleNumber,
  zoneChange,
  zoneOptionLabel,
  webhookInvokeUrl,
} from './trigger-sections.logic';

const WINTER = new Date('2025-01-15T00:00:00Z');
const plan = (over: Partial<Schedule>): Schedule => ({ ...defaultSchedule(over.frequency), ...over });

describe('schedule zone and plan', () => {
  it.each([
    [{ timezone: ' Asia/Dubai ' }, 'Asia/Dubai'],
    [{ timezone: '' }, 'Machine/Zone'],
    [{}, 'Machine/Zone'],
  ])('zone of %j is %s', (data, zone) => {
    expect(scheduleZone(data, () => 'Machine/Zone')).toBe(zone);
  });

  it.each([
    ['30 14 * * 1', 'UTC', { frequency: 'weekly', hour: 14, minute: 30, weekdays: [1] }],
    ['30 14 * * 1', 'Africa/Johannesburg', { frequency: 'weekly', hour: 16, minute: 30, weekdays: [1] }],
    ['0 19 L * *', 'Australia/Brisbane', { frequency: 'monthly', hour: 5, minute: 0, dayOfMonth: 1 }],
    ['', 'UTC', { frequency: 'custom' }],
  ])('cron %s in %s reads as %j', (cron, zone, expected) => {
    expect(schedulePlan({ cron }, zone, WINTER)).toMatchObject(expected);
  });

  it.each([
    [plan({ frequency: 'weekly', hour: 16, minute: 30, weekdays: [1] }), 'Africa/Johannesburg', '30 14 * * 1'],
    [plan({ frequency: 'monthly', hour: 5, minute: 0, dayOfMonth: 1 }), 'Australia/Brisbane', '0 19 L * *'],
    [plan({ frequency: 'daily', hour: 9, minute: 0 }), 'Asia/Dubai', '0 5 * * *'],
  ])('the plan %j in %s stores %s', (p, zone, cron) => {
    expect(commitPlan(p, zone, WINTER)).toEqual({ timezone: zone, cron });
  });

  it('Custom chosen on a node holds only for that node', () => {
    const weekly = plan({ frequency: 'weekly' });
    expect(scheduleFrequency(weekly, 'n1', 'n1')).toBe('custom');
    expect(scheduleFrequency(weekly, 'n1', 'n2')).toBe('weekly');
    expect(scheduleFrequency(weekly, null, 'n1')).toBe('weekly');
    expect(scheduleFrequency(plan({ frequency: 'custom' }), null, 'n1')).toBe('custom');
  });
});

describe('schedule changes', () => {
  const weekly = plan({ frequency: 'weekly', hour: 16, minute: 30, weekdays: [1] });

  it.each([
    ['weekly', 'weekly', null],
    ['weekly', 'custom', { custom: true, patch: { timezone: 'Africa/Johannesburg' } }],
    ['weekly', 'daily', { custom: false, patch: { timezone: 'Africa/Johannesburg', cron: '30 14 * * *' } }],
    ['custom', 'weekly', { custom: false, patch: { timezone: 'Africa/Johannesburg', cron: '30 14 * * 1' } }],
  ] as const)('%s -> %s', (current, next, expected) => {
    expect(frequencyChange(current, next, weekly, 'Africa/Johannesburg', WINTER)).toEqual(expected);
  });

  it('a zone change recomputes the cron except on a custom schedule', () => {
    expect(zoneChange('weekly', weekly, 'UTC', WINTER)).toEqual({ timezone: 'UTC', cron: '30 16 * * 1' });
    expect(zoneChange('custom', weekly, 'UTC', WINTER)).toEqual({ timezone: 'UTC' });
  });

  it.each([
    ['minute', 57, 1, 2],
    ['minute', 55, 1, 0],
    ['minute', 0, -1, 55],
    ['minute', 10, -1, 5],
    ['hour', 0, -1, 23],
    ['hour', 23, 1, 0],
    ['hour', 8, 1, 9],
    ['dayOfMonth', 31, 1, 1],
    ['dayOfMonth', 1, -1, 31],
  ] as const)('%s %d stepped %d gives %d', (field, value, direction, expected) => {
    expect(stepScheduleNumber(field, value, direction)).toBe(expected);
  });

  it.each([
    ['hour', '7', 7],
    ['hour', '40', 23],
    ['minute', '05', 5],
    ['dayOfMonth', '0', 1],
    ['minute', '', null],
    ['minute', '1.5', null],
  ] as const)('typed %s %j gives %j', (field, text, expected) => {
    expect(typedScheduleNumber(field, text)).toBe(expected);
  });

  it.each([
    [[1, 3], 2, [1, 2, 3]],
    [[1, 3], 3, [1]],
    [[5], 0, [0, 5]],
    [[4], 4, null],
  ])('toggling %j with %d gives %j', (days, day, expected) => {
    expect(toggleWeekday(days, day)).toEqual(expected);
  });
});

describe('schedule summary', () => {
  it('lists three runs in the zone and the stored cron', () => {
    const from = new Date('2025-01-15T12:00:00Z');
    const s = scheduleSummary(plan({ frequency: 'daily', hour: 9 }), '0 5 * * *', 'Asia/Dubai', from);
    expect(s.description).toBe('Every day at 09:00 Asia/Dubai');
    expect(s.next).toHaveLength(3);
    expect(s.next.every((t) => t.includes('09:00'))).toBe(true);
    expect(s.utcCron).toBe('0 5 * * *');
  });

  it('an empty cron has no runs and reads "not set"', () => {
    expect(scheduleSummary(plan({ frequency: 'custom' }), ' ', 'UTC')).toMatchObject({ next: [], utcCron: 'not set' });
  });

  it.each([
    ['', INVALID_CRON_TEXT],
    ['not a cron', INVALID_CRON_TEXT],
    ['0 9 * * 1-5', 'At 09:00, Monday through Friday (UTC)'],
  ])('custom cron %j reads %j', (cron, text) => {
    expect(customCronReading(cron)).toBe(text);
  });

  it('zone labels show spaces and the offset', () => {
    expect(zoneOptionLabel('America/New_York', WINTER)).toBe('America/New York · UTC-05:00');
    expect(zoneOptionLabel('UTC', WINTER)).toBe('UTC · UTC');
  });
});

describe('webhook invoke address', () => {
  it.each([
    ['https://worker.example.dev', 'wf-1', 'https://worker.example.dev/agents/workflow-agent/wf-1/trigger'],
    ['https://worker.example.dev/', 'a b/c', 'https://worker.example.dev/agents/workflow-agent/a%20b%2Fc/trigger'],
    ['', 'wf-1', null],
    ['https://worker.example.dev', null, null],
    ['https://worker.example.dev', '', null],
  ])('%j with %j gives %j', (worker, id, expected) => {
    expect(webhookInvokeUrl(worker, id)).toBe(expected);
  });
});
