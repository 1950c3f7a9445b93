const DAY_MS = 86_400_000;
const DATE_TEXT =
  /^(\d{4,6})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{1,2})(?::(\d{1,2}))?(?:\.(\d{1,9}))?)?\s*(Z|z|[+-]\d{1,2}(?::?\d{2})?)?$/;

/** Epoch milliseconds of a date text (UTC unless it names a zone), or null. */
export function parseDate(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const match = DATE_TEXT.exec(value.trim());
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  const hours = match[4] === undefined ? 0 : Number(match[4]);
  const minutes = match[5] === undefined ? 0 : Number(match[5]);
  const seconds = match[6] === undefined ? 0 : Number(match[6]);
  const millis = match[7] === undefined ? 0 : Number(match[7].slice(0, 3).padEnd(3, '0'));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 59) return null;
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  utc.setUTCHours(hours, minutes, seconds, millis);
  // A rolled-over date (30 February) is refused rather than moved.
  if (utc.getUTCDate() !== day || utc.getUTCMonth() !== month - 1) return null;
  let offsetMinutes = 0;
  const zone = match[8];
  if (zone && zone !== 'Z' && zone !== 'z') {
    const sign = zone.startsWith('-') ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    const zoneHours = Number(digits.length <= 2 ? digits : digits.slice(0, digits.length - 2));
    const zoneMinutes = digits.length <= 2 ? 0 : Number(digits.slice(-2));
    if (zoneHours > 23 || zoneMinutes > 59) return null;
    offsetMinutes = sign * (zoneHours * 60 + zoneMinutes);
  }
  return utc.getTime() - offsetMinutes * 60_000;
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0');
}

function yearText(year: number): string {
  return year < 0 ? `-${pad(-year, 6)}` : pad(year, 4);
}

export function formatDate(value: unknown, format: unknown): string | number | null {
  const ms = parseDate(value);
  if (ms === null || typeof format !== 'string') return null;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return null;
  const day = `${yearText(date.getUTCFullYear())}-${pad(date.getUTCMonth() + 1, 2)}-${pad(date.getUTCDate(), 2)}`;
  const time = `${pad(date.getUTCHours(), 2)}:${pad(date.getUTCMinutes(), 2)}:${pad(date.getUTCSeconds(), 2)}`;
  switch (format) {
    case 'epochMs':
      return ms;
    case 'epoch':
      return Math.floor(ms / 1000);
    case 'iso':
      return `${day}T${time}.${pad(date.getUTCMilliseconds(), 3)}Z`;
    case 'date':
      return day;
    case 'time':
      return time;
    case 'datetime':
      return `${day} ${time}`;
    default:
      return null;
  }
}

export { DAY_MS };
