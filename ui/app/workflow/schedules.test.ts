import { describe, expect, it } from 'vitest';
import {
  type Schedule,
  cronMatches,
  cronToSchedule,
  defaultSchedule,
  describeCron,
  describeSchedule,
  expandCronField,
  formatRunTime,
  nextCronRuns,
  scheduleToCron,
  zoneHasOffsetChange,
  zoneOffsetLabel,
  zoneOffsetMinutes,
} from './schedules';

const PLUS_10 = 'Etc/GMT-10'; // POSIX sign: UTC+10 all year
const MINUS_5 = 'Etc/GMT+5'; // UTC-05:00 all year
const MELBOURNE = 'Australia/Melbourne';
const JAN = new Date('2025-01-15T00:00:00Z'); // Melbourne summer time, UTC+11
const JUL = new Date('2025-07-15T00:00:00Z'); // Melbourne standard time, UTC+10

const utc = (iso: string) => new Date(iso);
const form = (over: Partial<Schedule>): Schedule => ({ ...defaultSchedule(over.frequency), ...over });

describe('zone offsets', () => {
  it.each([
    [PLUS_10, JAN, 600, 'UTC+10:00'],
    [MINUS_5, JAN, -300, 'UTC-05:00'],
    [MELBOURNE, JAN, 660, 'UTC+11:00'],
    [MELBOURNE, JUL, 600, 'UTC+10:00'],
    ['Asia/Kolkata', JAN, 330, 'UTC+05:30'],
    ['UTC', JAN, 0, 'UTC'],
    ['Not/AZone', JAN, 0, 'UTC'],
  ])('%s at %s', (zone, at, minutes, label) => {
    expect(zoneOffsetMinutes(zone, at)).toBe(minutes);
    expect(zoneOffsetLabel(zone, at)).toBe(label);
  });

  it('follows the DST change on the minute it happens (Melbourne, 6 April 2025, 03:00 summer time)', () => {
    expect(zoneOffsetMinutes(MELBOURNE, utc('2025-04-05T15:59:00Z'))).toBe(660);
    expect(zoneOffsetMinutes(MELBOURNE, utc('2025-04-05T16:00:00Z'))).toBe(600);
  });

  it('knows which zones change their offset within a year', () => {
    expect(zoneHasOffsetChange(MELBOURNE, JAN)).toBe(true);
    expect(zoneHasOffsetChange(PLUS_10, JAN)).toBe(false);
    expect(zoneHasOffsetChange('Not/AZone', JAN)).toBe(false);
  });
});

describe('expandCronField', () => {
  it.each([
    ['*', 0, 5, [0, 1, 2, 3, 4, 5]],
    ['?', 1, 3, [1, 2, 3]],
    ['*/15', 0, 59, [0, 15, 30, 45]],
    ['5', 0, 59, [5]],
    ['5/20', 0, 59, [5, 25, 45]],
    ['1-5', 0, 6, [1, 2, 3, 4, 5]],
    ['22-2', 0, 23, [0, 1, 2, 22, 23]],
    ['22-2/2', 0, 23, [0, 2, 22]],
    ['3,1,3,2', 0, 6, [1, 2, 3]],
    ['*/0', 0, 5, []],
    ['x,2', 0, 5, [2]],
    ['70', 0, 59, []],
    ['50-70', 0, 59, [50, 51, 52, 53, 54, 55, 56, 57, 58, 59]],
  ])('%s over %i..%i', (field, min, max, expected) => {
    expect(expandCronField(field, min, max)).toEqual(expected);
  });
});

describe('cronMatches', () => {
  it.each([
    ['0 9 * * 7', '2025-01-19T09:00:00Z', true], // Sunday as 7
    ['0 9 * * 0', '2025-01-19T09:00:00Z', true],
    ['0 9 * * 7', '2025-01-20T09:00:00Z', false],
    ['0 9 1 * 1', '2025-01-01T09:00:00Z', true], // the first (a Wednesday)
    ['0 9 1 * 1', '2025-01-20T09:00:00Z', true], // a Monday
    ['0 9 1 * 1', '2025-01-21T09:00:00Z', false],
    ['0 9 1 * *', '2025-01-20T09:00:00Z', false],
    ['30 5 * * *', '2025-03-03T05:30:00Z', true],
    ['30 5 * * *', '2025-03-03T05:31:00Z', false],
    ['0 19 L * *', '2025-02-28T19:00:00Z', true],
    ['0 19 L * *', '2024-02-28T19:00:00Z', false], // leap year: the 29th is last
    ['0 19 L * *', '2024-02-29T19:00:00Z', true],
    ['0 9 * * *', '2025-01-20T09:00:00Z', true],
    ['0 9 * *', '2025-01-20T09:00:00Z', false],
    ['', '2025-01-20T09:00:00Z', false],
  ])('%s at %s is %s', (cron, at, expected) => {
    expect(cronMatches(cron, utc(at))).toBe(expected);
  });
});

describe('nextCronRuns', () => {
  it('gives the next three quarter hours from the next whole minute', () => {
    const runs = nextCronRuns('*/15 * * * *', 3, utc('2025-01-20T10:07:30.500Z'));
    expect(runs.map((d) => d.toISOString())).toEqual(['2025-01-20T10:15:00.000Z', '2025-01-20T10:30:00.000Z', '2025-01-20T10:45:00.000Z']);
  });

  it('does not count the current minute', () => {
    expect(nextCronRuns('0 9 * * *', 1, utc('2025-01-20T09:00:00Z'))[0].toISOString()).toBe('2025-01-21T09:00:00.000Z');
  });

  it('yields nothing for a day that never comes and for broken text', () => {
    expect(nextCronRuns('0 9 31 2 *', 3, JAN)).toEqual([]);
    expect(nextCronRuns('not a cron', 3, JAN)).toEqual([]);
  });

  it('stops at 400 days', () => {
    // 29 February: the next one after March 2025 is in 2028, beyond the scan.
    expect(nextCronRuns('0 0 29 2 *', 1, utc('2025-03-01T00:00:00Z'))).toEqual([]);
    expect(nextCronRuns('0 0 29 2 *', 1, utc('2027-03-01T00:00:00Z'))[0].toISOString()).toBe('2028-02-29T00:00:00.000Z');
  });

  it('agrees with a minute-by-minute scan', () => {
    const crons = ['7 */5 * * 1-5', '0 9 1 * 1', '45 23 L * *', '0 0 * 2 0', '*/20 22-2 * * *'];
    const from = utc('2025-01-30T21:13:00Z');
    for (const cron of crons) {
      const slow: string[] = [];
      for (let t = from.getTime() + 60000; slow.length < 5; t += 60000) {
        if (cronMatches(cron, new Date(t))) slow.push(new Date(t).toISOString());
      }
      expect(
        nextCronRuns(cron, 5, from).map((d) => d.toISOString()),
        cron,
      ).toEqual(slow);
    }
  });

  it('keeps the UTC time across a DST change, so the local time moves by an hour', () => {
    const runs = nextCronRuns('0 22 * * *', 2, utc('2025-04-04T12:00:00Z'));
    expect(runs.map((d) => zoneOffsetMinutes(MELBOURNE, d))).toEqual([660, 600]);
    const local = runs.map((d) => formatRunTime(d, MELBOURNE));
    expect(local[0]).toMatch(/09:00/);
    expect(local[1]).toMatch(/08:00/);
  });
});

describe('scheduleToCron', () => {
  it.each([
    ['weekdays 09:00 at UTC+10 move to Sunday..Thursday 23:00', form({ frequency: 'weekly' }), PLUS_10, JAN, '0 23 * * 0,1,2,3,4'],
    ['weekdays 09:00 in Melbourne summer', form({ frequency: 'weekly' }), MELBOURNE, JAN, '0 22 * * 0,1,2,3,4'],
    ['weekdays 09:00 in Melbourne winter', form({ frequency: 'weekly' }), MELBOURNE, JUL, '0 23 * * 0,1,2,3,4'],
    ['weekly with no days counts as Monday', form({ frequency: 'weekly', weekdays: [] }), 'UTC', JAN, '0 9 * * 1'],
    ['Saturday 20:00 at UTC-5 moves to Sunday', form({ frequency: 'weekly', weekdays: [6], hour: 20 }), MINUS_5, JAN, '0 1 * * 0'],
    ['daily 00:30 at UTC-5', form({ frequency: 'daily', hour: 0, minute: 30 }), MINUS_5, JAN, '30 5 * * *'],
    ['hourly is not shifted', form({ frequency: 'hourly', minute: 15 }), PLUS_10, JAN, '15 * * * *'],
    ['custom keeps the local values', form({ frequency: 'custom', hour: 7, minute: 5 }), PLUS_10, JAN, '5 7 * * *'],
    ['values are rounded and clamped', form({ frequency: 'daily', hour: 30, minute: 4.6 }), 'UTC', JAN, '5 23 * * *'],
    ['a non-number becomes the minimum', form({ frequency: 'daily', hour: Number.NaN, minute: 0 }), 'UTC', JAN, '0 0 * * *'],
    ['monthly without a day change', form({ frequency: 'monthly', dayOfMonth: 15, hour: 12 }), PLUS_10, JAN, '0 2 15 * *'],
    ['monthly day 10 a day earlier', form({ frequency: 'monthly', dayOfMonth: 10, hour: 5 }), PLUS_10, JAN, '0 19 9 * *'],
    ['monthly day 1 a day earlier is the last day', form({ frequency: 'monthly', dayOfMonth: 1, hour: 5 }), PLUS_10, JAN, '0 19 L * *'],
    [
      'monthly day 31 a day earlier only in 31-day months',
      form({ frequency: 'monthly', dayOfMonth: 31, hour: 5 }),
      PLUS_10,
      JAN,
      '0 19 30 1,3,5,7,8,10,12 *',
    ],
    [
      'monthly day 30 a day earlier outside February',
      form({ frequency: 'monthly', dayOfMonth: 30, hour: 5 }),
      PLUS_10,
      JAN,
      '0 19 29 1,3,4,5,6,7,8,9,10,11,12 *',
    ],
    [
      'monthly day 31 a day later is day 1 after 31-day months',
      form({ frequency: 'monthly', dayOfMonth: 31, hour: 22 }),
      MINUS_5,
      JAN,
      '0 3 1 1,2,4,6,8,9,11 *',
    ],
    ['monthly day 15 a day later', form({ frequency: 'monthly', dayOfMonth: 15, hour: 22 }), MINUS_5, JAN, '0 3 16 * *'],
  ])('%s', (_label, schedule, zone, at, expected) => {
    expect(scheduleToCron(schedule, zone, at)).toBe(expected);
  });

  // Every local run of a monthly schedule must fall on the chosen local day and time: scan two years.
  it.each([
    [1, 5, PLUS_10],
    [29, 5, PLUS_10],
    [30, 5, PLUS_10],
    [31, 5, PLUS_10],
    [31, 22, MINUS_5],
    [30, 22, MINUS_5],
    [28, 22, MINUS_5],
    [1, 22, MINUS_5],
  ])('monthly day %i at %i:00 in %s never runs on another local day', (day, hour, zone) => {
    const cron = scheduleToCron(form({ frequency: 'monthly', dayOfMonth: day, hour }), zone, JAN);
    const runs = nextCronRuns(cron, 24, utc('2024-01-01T00:00:00Z'));
    expect(runs.length).toBeGreaterThanOrEqual(7);
    const fmt = new Intl.DateTimeFormat('en-GB', { timeZone: zone, day: 'numeric', hour: '2-digit', hourCycle: 'h23' });
    for (const run of runs) {
      const parts = Object.fromEntries(fmt.formatToParts(run).map((p) => [p.type, p.value]));
      expect(Number(parts['day']), run.toISOString()).toBe(day);
      expect(Number(parts['hour']), run.toISOString()).toBe(hour);
    }
  });

  it('monthly day 1 at 05:00 UTC+10 runs in every month, not only after 31-day months', () => {
    const cron = scheduleToCron(form({ frequency: 'monthly', dayOfMonth: 1, hour: 5 }), PLUS_10, JAN);
    expect(nextCronRuns(cron, 12, utc('2025-01-01T00:00:00Z'))).toHaveLength(12);
  });
});

describe('cronToSchedule', () => {
  it.each([
    ['0 23 * * 0,1,2,3,4', PLUS_10, JAN, form({ frequency: 'weekly', hour: 9, minute: 0, weekdays: [1, 2, 3, 4, 5] })],
    ['0 22 * * 0-4', MELBOURNE, JAN, form({ frequency: 'weekly', hour: 9, weekdays: [1, 2, 3, 4, 5] })],
    ['0 22 * * 0-4', MELBOURNE, JUL, form({ frequency: 'weekly', hour: 8, weekdays: [1, 2, 3, 4, 5] })],
    ['30 5 * * *', MINUS_5, JAN, form({ frequency: 'daily', hour: 0, minute: 30 })],
    ['15 * * * *', PLUS_10, JAN, form({ frequency: 'hourly', minute: 15 })],
    ['0 19 L * *', PLUS_10, JAN, form({ frequency: 'monthly', dayOfMonth: 1, hour: 5 })],
    ['0 19 30 1,3,5,7-8,10,12 *', PLUS_10, JAN, form({ frequency: 'monthly', dayOfMonth: 31, hour: 5 })],
    ['0 3 1 1,2,4,6,8,9,11 *', MINUS_5, JAN, form({ frequency: 'monthly', dayOfMonth: 31, hour: 22 })],
    ['0 8 1 * *', 'UTC', JAN, form({ frequency: 'monthly', dayOfMonth: 1, hour: 8 })],
    ['0 2 15 * *', PLUS_10, JAN, form({ frequency: 'monthly', dayOfMonth: 15, hour: 12 })],
  ])('%s in %s', (cron, zone, at, expected) => {
    expect(cronToSchedule(cron, zone, at)).toEqual(expected);
  });

  it.each([
    ['*/15 * * * *', 'the minute is not a plain number'],
    ['0 9 * 1 *', 'a month restriction'],
    ['0 9 1 * 1', 'both day fields restricted'],
    ['0 * 1 * *', 'an hourly run on one day'],
    ['0 9-17 * * *', 'an hour range'],
    ['0 19 31 * *', 'a UTC day 31 that is not one local monthly day'],
    ['0 19 30 * *', 'a UTC day 30 that would also run on local day 1'],
    ['0 19 L * *', 'the last day without a day change'],
    ['0 9 * *', 'four fields'],
    ['0 9 */2 * *', 'a day step'],
  ])('%s is custom (%s)', (cron, _why) => {
    const zone = cron === '0 19 L * *' && _why.includes('without') ? 'UTC' : PLUS_10;
    expect(cronToSchedule(cron, zone, JAN).frequency).toBe('custom');
  });

  it('round-trips every monthly day in both directions of day change', () => {
    for (const [zone, hour] of [
      [PLUS_10, 5],
      [MINUS_5, 22],
      ['UTC', 12],
    ] as const) {
      for (let day = 1; day <= 31; day += 1) {
        const schedule = form({ frequency: 'monthly', dayOfMonth: day, hour });
        expect(cronToSchedule(scheduleToCron(schedule, zone, JAN), zone, JAN), `${zone} day ${day}`).toEqual(schedule);
      }
    }
  });
});

describe('describeSchedule', () => {
  it.each([
    [form({ frequency: 'hourly', minute: 5 }), 'Every hour at :05'],
    [form({ frequency: 'daily', hour: 7, minute: 30 }), 'Every day at 07:30 Australia/Melbourne'.replace('/', '/')],
    [form({ frequency: 'weekly' }), 'At 09:00 Australia/Melbourne, weekdays'],
    [form({ frequency: 'weekly', weekdays: [0, 6] }), 'At 09:00 Australia/Melbourne, weekends'],
    [form({ frequency: 'weekly', weekdays: [0, 1, 2, 3, 4, 5, 6] }), 'At 09:00 Australia/Melbourne, every day'],
    [form({ frequency: 'weekly', weekdays: [3, 1] }), 'At 09:00 Australia/Melbourne, Mon, Wed'],
    [form({ frequency: 'weekly', weekdays: [] }), 'Pick at least one day'],
    [form({ frequency: 'monthly', dayOfMonth: 12, hour: 18 }), 'Day 12 of every month at 18:00 Australia/Melbourne'],
    [form({ frequency: 'custom' }), 'Custom cron expression'],
  ])('%o', (schedule, expected) => {
    expect(describeSchedule(schedule, MELBOURNE)).toBe(expected);
  });

  it('shows underscores in the zone as spaces', () => {
    expect(describeSchedule(form({ frequency: 'daily' }), 'America/New_York')).toBe('Every day at 09:00 America/New York');
  });
});

describe('describeCron', () => {
  it.each([
    ['0 23 * * 0,1,2,3,4', /23:00/],
    ['0 19 L * *', /last day of the month/],
    ['*/15 * * * *', /15 minutes/],
  ])('%s', (cron, pattern) => {
    expect(describeCron(cron)).toMatch(pattern);
  });
  it('gives null for text it cannot read', () => {
    expect(describeCron('0 9 * *')).toBeNull();
    expect(describeCron('99 99 * * *')).toBeNull();
  });
});

describe('formatRunTime', () => {
  it('writes the instant in the zone, and ISO text for a bad zone', () => {
    expect(formatRunTime(utc('2025-01-19T23:00:00Z'), PLUS_10)).toMatch(/09:00/);
    expect(formatRunTime(utc('2025-01-19T23:00:00Z'), 'Not/AZone')).toBe('2025-01-19T23:00:00.000Z');
  });
});
