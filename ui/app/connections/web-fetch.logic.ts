/**
 * Reading web pages as text for a model: address normalisation, the text limit and the choice of reading
 * (HTML reduced to readable text, JSON indented, anything else trimmed). Pure string work, no DOM.
 */
import { extractPageTitle, htmlToMarkdownText } from '../shell/logic';
import type { WebFetchResponse } from '../shell/logic';
export type { WebFetchResponse };

export interface ReadableText {
  title: string;
  text: string;
  truncated: boolean;
}

export interface HtmlToReadableOptions {
  url?: string;
  contentType?: string | null;
  maxChars?: number;
}

export const DEFAULT_READABLE_CHARS = 24_000;
export const MIN_READABLE_CHARS = 1_000;
export const MAX_READABLE_CHARS = 60_000;

// ---------------------------------------------------------------------------------------------------------
// Addresses

/** The address a user or a model typed, made absolute (https by default) without its fragment; null when it is no web address. */
export function normalizeUserUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || /\s/.test(trimmed)) return null;
  const candidate = /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.hostname === '') return null;
  if (!url.hostname.includes('.') && url.hostname !== 'localhost') return null;
  url.hash = '';
  return url.href;
}

// ---------------------------------------------------------------------------------------------------------
// Limits

/** The text limit for a requested `maxChars`: floored and clamped; anything but a finite number gives the default. */
export function readableLimit(maxChars?: number): number {
  if (typeof maxChars !== 'number' || !Number.isFinite(maxChars)) return DEFAULT_READABLE_CHARS;
  return Math.min(MAX_READABLE_CHARS, Math.max(MIN_READABLE_CHARS, Math.floor(maxChars)));
}

/** Cuts text longer than `limit` at a paragraph break or sentence end near the limit and says how much is left. */
export function truncateReadable(text: string, limit: number): { text: string; truncated: boolean } {
  if (text.length <= limit) return { text, truncated: false };
  const head = text.slice(0, limit);
  const earliest = Math.floor(limit * 0.9);
  let cut = limit;
  const paragraph = head.lastIndexOf('\n\n');
  if (paragraph >= 0 && paragraph >= earliest) {
    cut = paragraph;
  } else {
    const sentence = Math.max(head.lastIndexOf('. '), head.lastIndexOf('.\n'));
    if (sentence >= 0 && sentence + 1 >= earliest) cut = sentence + 1;
  }
  // trimEnd, not /\s+$/: that pattern retries every space of an inner run and takes seconds on a long one.
  const kept = text.slice(0, cut).trimEnd();
  return { text: `${kept}\n\n[... truncated - ${text.length - cut} more characters]`, truncated: true };
}

function looksLikeHtml(body: string): boolean {
  return /^\s*(?:<!doctype html|<(?:html|head|body)(?=[\s/>]|$))/i.test(body);
}

/** A page body as a title and readable text within the limit: HTML is reduced, JSON indented, anything else trimmed. */
export function htmlToReadable(body: string, options: HtmlToReadableOptions = {}): ReadableText {
  const limit = readableLimit(options.maxChars);
  const media = (options.contentType ?? '').split(';')[0].trim().toLowerCase();
  const html = media === 'text/html' || media === 'application/xhtml+xml' || (media === '' && looksLikeHtml(body));
  if (html) {
    const cut = truncateReadable(htmlToMarkdownText(body, options.url), limit);
    return { title: extractPageTitle(body), ...cut };
  }
  if (media === 'application/json' || media === 'application/ld+json') {
    let text = body;
    try {
      text = JSON.stringify(JSON.parse(body), null, 2);
    } catch {
      // Not JSON after all: read as it is.
    }
    return { title: '', ...truncateReadable(text, limit) };
  }
  return { title: '', ...truncateReadable(body.trim(), limit) };
}
