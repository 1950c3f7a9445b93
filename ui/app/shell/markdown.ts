import DOMPurify from 'dompurify';
import { marked } from 'marked';

/** Markdown to HTML that always passes the sanitizer; an empty text gives an empty text. */
export function renderMarkdown(text: string | null | undefined): string {
  if (!text) return '';
  const html = marked.parse(text, { async: false });
  return DOMPurify.sanitize(html);
}
