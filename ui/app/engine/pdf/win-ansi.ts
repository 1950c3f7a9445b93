/** The Windows-1252 characters at codes 128 to 159, the part of WinAnsi that is not Latin-1. */
const WINDOWS_1252_HIGH: Readonly<Record<number, number>> = {
  0x20ac: 128,
  0x201a: 130,
  0x0192: 131,
  0x201e: 132,
  0x2026: 133,
  0x2020: 134,
  0x2021: 135,
  0x02c6: 136,
  0x2030: 137,
  0x0160: 138,
  0x2039: 139,
  0x0152: 140,
  0x017d: 142,
  0x2018: 145,
  0x2019: 146,
  0x201c: 147,
  0x201d: 148,
  0x2022: 149,
  0x2013: 150,
  0x2014: 151,
  0x02dc: 152,
  0x2122: 153,
  0x0161: 154,
  0x203a: 155,
  0x0153: 156,
  0x017e: 158,
  0x0178: 159,
};

const BULLET = 149;
const ZERO_WIDTH = new Set([0x200b, 0x200c, 0x200d, 0xfeff]);
const SPACES = new Set([0x09, 0xa0, 0x2002, 0x2003, 0x2009, 0x200a, 0x202f]);
const HYPHENS = new Set([0x2010, 0x2011, 0x2012, 0x2212]);
/** Characters the standard fonts lack, drawn as the nearest one they have. */
const STAND_INS: Readonly<Record<number, number>> = { 0x2032: 0x27, 0x2033: 0x22, 0x2043: BULLET, 0x25cf: BULLET, 0x2192: 0x3e };

/** The WinAnsi code of one code point, or undefined for one that is dropped; "?" stands for what the fonts cannot show. */
export function winAnsiCode(codePoint: number): number | undefined {
  if (ZERO_WIDTH.has(codePoint)) return undefined;
  if (SPACES.has(codePoint)) return 0x20;
  if ((codePoint >= 32 && codePoint <= 126) || (codePoint >= 161 && codePoint <= 255)) return codePoint;
  if (HYPHENS.has(codePoint)) return 0x2d;
  return WINDOWS_1252_HIGH[codePoint] ?? STAND_INS[codePoint] ?? 0x3f;
}

/** The text as WinAnsi bytes for the standard Type 1 fonts. */
export function toWinAnsi(text: string): Uint8Array {
  const codes: number[] = [];
  for (const char of text) {
    const code = winAnsiCode(char.codePointAt(0)!);
    if (code !== undefined) codes.push(code);
  }
  return Uint8Array.from(codes);
}
