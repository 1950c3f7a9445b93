import { readMarkdown, type InlinePiece } from './markdown-reader';

/** Text escaped for HTML content and attribute values. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function inlineHtml(pieces: readonly InlinePiece[]): string {
  return pieces
    .map((piece) => {
      let html = escapeHtml(piece.text);
      if (piece.code) html = `<code>${html}</code>`;
      if (piece.italic) html = `<em>${html}</em>`;
      if (piece.bold) html = `<strong>${html}</strong>`;
      if (piece.link) html = `<a href="${escapeHtml(piece.link)}">${html}</a>`;
      return html;
    })
    .join('');
}

/** The HTML of an e-mail body written in Markdown: plain elements only, every text and address escaped. */
export function markdownToEmailHtml(markdown: string): string {
  const out: string[] = [];
  // The lists open at this point, innermost last; each holds an open li.
  const lists: { tag: 'ul' | 'ol'; depth: number }[] = [];
  const closeList = (): void => {
    out.push(`</li>\n</${lists.pop()!.tag}>`);
  };
  for (const block of readMarkdown(markdown)) {
    if (block.kind !== 'list-item') {
      while (lists.length > 0) closeList();
    }
    switch (block.kind) {
      case 'heading':
        out.push(`<h${block.level}>${inlineHtml(block.pieces)}</h${block.level}>`);
        break;
      case 'paragraph':
        out.push(`<p>${inlineHtml(block.pieces)}</p>`);
        break;
      case 'rule':
        out.push('<hr>');
        break;
      case 'code':
        out.push(`<pre><code>${escapeHtml(block.lines.join('\n'))}</code></pre>`);
        break;
      case 'list-item': {
        const tag = block.ordered ? 'ol' : 'ul';
        while (lists.length > 0 && lists[lists.length - 1]!.depth > block.depth) closeList();
        const top = lists[lists.length - 1];
        if (top && top.depth === block.depth && top.tag !== tag) closeList();
        const open = lists[lists.length - 1];
        if (open && open.depth === block.depth) out.push('</li>');
        else {
          out.push(`<${tag}>`);
          lists.push({ tag, depth: block.depth });
        }
        out.push(`<li>${inlineHtml(block.pieces)}`);
        break;
      }
      default: {
        const unknown: never = block;
        throw new Error(`Unknown block ${JSON.stringify(unknown)}`);
      }
    }
  }
  while (lists.length > 0) closeList();
  return out.join('\n');
}
