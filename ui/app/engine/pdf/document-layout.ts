/** What a document layout may hold, and what a missing field means. */
export const DOCUMENT_LAYOUT_BOUNDS = Object.freeze({
  marginMm: Object.freeze({ min: 5, max: 50, default: 18 }),
  fontSize: Object.freeze({ min: 7, max: 16, default: 10.5 }),
  accentColor: Object.freeze({ default: '#1f4e79' }),
  pageSizes: Object.freeze({ a4: Object.freeze({ width: 595.28, height: 841.89 }), letter: Object.freeze({ width: 612, height: 792 }) }),
});

export type PageSize = keyof typeof DOCUMENT_LAYOUT_BOUNDS.pageSizes;

export interface DocumentLayout {
  pageSize: PageSize;
  marginMm: number;
  fontSize: number;
  accentColor: string;
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

function within(value: unknown, bounds: { min: number; max: number }): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= bounds.min && value <= bounds.max;
}

/** The layout with its defaults filled in, or every problem with it. A missing layout is the default one. */
export function validateDocumentLayout(
  raw: unknown,
): { layout: DocumentLayout; problems: [] } | { layout?: undefined; problems: string[] } {
  const { marginMm, fontSize, accentColor, pageSizes } = DOCUMENT_LAYOUT_BOUNDS;
  if (raw !== undefined && raw !== null && (typeof raw !== 'object' || Array.isArray(raw)))
    return { problems: ['the layout must be an object.'] };
  const given = (raw ?? {}) as Record<string, unknown>;
  const problems: string[] = [];
  const pageSize = given['pageSize'] ?? 'a4';
  if (typeof pageSize !== 'string' || !Object.hasOwn(pageSizes, pageSize))
    problems.push(`page size "${String(pageSize)}" is not a4 or letter.`);
  const margin = given['marginMm'] ?? marginMm.default;
  if (!within(margin, marginMm)) problems.push(`the margin (mm) must be a number from ${marginMm.min} to ${marginMm.max}.`);
  const size = given['fontSize'] ?? fontSize.default;
  if (!within(size, fontSize)) problems.push(`the font size (pt) must be a number from ${fontSize.min} to ${fontSize.max}.`);
  const colour = given['accentColor'] ?? accentColor.default;
  if (typeof colour !== 'string' || !HEX_COLOUR.test(colour)) problems.push('the accent colour must be a #rrggbb hex value.');
  if (problems.length > 0) return { problems };
  return {
    layout: { pageSize: pageSize as PageSize, marginMm: margin as number, fontSize: size as number, accentColor: colour as string },
    problems: [],
  };
}

/** The sentence a layout's problems fail a document with. */
export function invalidLayoutMessage(problems: readonly string[]): string {
  return `Invalid document layout: ${problems.join(' ')}`;
}
