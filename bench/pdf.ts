// Prints the PDF writer's time and size per page for Markdown reports of about 10, 50 and 200 pages, and how many
// pages of such a report fit the 1 MiB limit of one run file.
import { renderMarkdownPdf } from '../ui/app/engine/pdf/markdown-pdf';
import { RUN_FILE_LIMITS } from '../ui/app/engine/run-files';

/** A report of `sections` sections: a heading, prose with a link and bold words, a list, a code block. */
function report(sections: number): string {
  const parts = ['# Monthly order report', ''];
  for (let i = 1; i <= sections; i++) {
    parts.push(
      `## Region ${i}`,
      '',
      `Orders for region ${i} grew by **${(i % 17) + 3}%**; see the [dashboard](https://example.com/regions/${i}). `.repeat(2),
      '',
      ...Array.from({ length: 6 }, (_, k) => `- Order ord-${i}-${k}: ${(k + 1) * 12} items, shipped on time`),
      '',
      '```',
      `region=${i} total=${i * 1234} late=${i % 5}`,
      '```',
      '',
    );
  }
  return parts.join('\n');
}

/** Sections per page, found from a first rendering, so each report lands near its page target. */
const probe = renderMarkdownPdf(report(40));
const sectionsPerPage = 40 / probe.pageCount;

let bytesPerPage = 0;
for (const target of [10, 50, 200]) {
  const markdown = report(Math.max(1, Math.round(target * sectionsPerPage)));
  const times: number[] = [];
  let result = renderMarkdownPdf(markdown);
  for (let round = 0; round < 10; round++) {
    const started = performance.now();
    result = renderMarkdownPdf(markdown);
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  const median = times[5]!;
  bytesPerPage = result.bytes.length / result.pageCount;
  console.log(
    `${result.pageCount} pages: median ${(median / result.pageCount).toFixed(2)} ms per page (target: under 5 ms), ` +
      `${Math.round(bytesPerPage)} bytes per page, ${result.bytes.length} bytes in all`,
  );
}
console.log(
  `pages of this report that fit one run file (${RUN_FILE_LIMITS.maxFileBytes} bytes): about ${Math.floor(RUN_FILE_LIMITS.maxFileBytes / bytesPerPage)}`,
);
