import { renderMarkdownPdf } from '../pdf/markdown-pdf';
import { safeFileName } from '../run-files';
import type { StepBody } from '../run-engine';
import { mergeJson } from '../templates';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The "render-document" step: the rendered Markdown as a PDF run file, its reference merged into the payload. */
export const renderDocumentStep: StepBody = async (engine, node, payload, executionKey) => {
  const data = node.data ?? {};
  const purpose = 'store rendered documents';
  if (!engine.options.artifacts) throw engine.missingCapability(node, 'artifacts', purpose);
  const format = String(data['format'] ?? '').trim() || 'pdf';
  if (format !== 'pdf') throw new Error(`Step "${node.name}" declares format "${format}"; only pdf is supported.`);
  const markdown = engine.render(text(data['markdown']), payload);
  if (markdown.trim() === '') throw new Error(`Step "${node.name}" rendered empty markdown; there is nothing to put in the document.`);
  const fileName = safeFileName(engine.render(text(data['fileName']), payload), 'pdf');
  const title = engine.render(text(data['title']), payload).trim();
  let bytes: Uint8Array;
  try {
    bytes = renderMarkdownPdf(markdown, { title, layout: data['layout'] }).bytes;
  } catch (error) {
    throw new Error(`Step "${node.name}": ${error instanceof Error ? error.message : String(error)}`);
  }
  const ref = await engine.writeRunFile(node, executionKey, { name: fileName, mimeType: 'application/pdf', bytes }, purpose);
  const resultKey = text(data['resultKey']).trim() || 'document';
  return engine.routeAwayFromErrorPort(node, mergeJson(payload, JSON.stringify({ [resultKey]: ref })));
};
