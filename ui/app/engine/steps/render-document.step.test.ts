import { describe, expect, it } from 'vitest';
import type { RunFileRef } from '../run-files';
import { MemoryRunFiles } from '../testing/memory-run-files';
import { runStep } from '../testing/run-step';

const latin1 = (bytes: Uint8Array): string => Array.from(bytes, (b) => String.fromCharCode(b)).join('');

describe('the Render Document step', () => {
  it('stores the rendered Markdown as a PDF run file and merges its reference under the result key', async () => {
    const files = new MemoryRunFiles();
    const run = await runStep(
      'render-document',
      { markdown: '# {{title}}\n\nTotal: {{total}} €', fileName: '../{{title}}: Q1?.PDF', title: ' {{title}} ', resultKey: 'report' },
      '{"title":"Orders","total":5}',
      { artifacts: files },
    );
    expect(run.error).toBeUndefined();
    const output = JSON.parse(run.output!) as { title: string; report: RunFileRef };
    expect(output.title).toBe('Orders');
    expect(output.report).toMatchObject({ name: '-Orders- Q1-.pdf', mimeType: 'application/pdf' });
    const stored = [...files.files.values()];
    expect(stored).toHaveLength(1);
    expect(stored[0]!.ref).toEqual(output.report);
    expect(stored[0]!.ref.sizeBytes).toBe(stored[0]!.bytes.length);
    const pdf = latin1(stored[0]!.bytes);
    expect(pdf).toContain('/Title (Orders)');
    expect(pdf).toContain('(Total: 5 \\200) Tj');
    expect(run.events.find((e) => e.type === 'artifact-created')).toMatchObject({ nodeId: 's', artifact: output.report });
  });

  it('names the file "document.pdf" and the result "document" when neither is set, a blank format meaning pdf', async () => {
    const run = await runStep('render-document', { markdown: 'x', format: ' ' }, 'not json', { artifacts: new MemoryRunFiles() });
    expect(JSON.parse(run.output!)).toEqual({ document: expect.objectContaining({ name: 'document.pdf' }) });
  });

  it.each([
    [
      'no file store',
      {},
      false,
      'Step "s" needs the "artifacts" capability to store rendered documents, which this host does not provide.',
    ],
    ['another format', { format: 'docx' }, true, 'Step "s" declares format "docx"; only pdf is supported.'],
    ['empty Markdown', { markdown: '{{nothing}}' }, true, 'Step "s" rendered empty markdown; there is nothing to put in the document.'],
    [
      'a bad layout',
      { layout: { marginMm: 2 } },
      true,
      'Step "s": Invalid document layout: the margin (mm) must be a number from 5 to 50.',
    ],
    [
      'Markdown over the limit',
      { markdown: 'x'.repeat(500_001) },
      true,
      'Step "s": The Markdown is 500001 characters long; the limit is 500000.',
    ],
  ])('fails with %s', async (_label, data, withFiles, error) => {
    const files = new MemoryRunFiles();
    const run = await runStep('render-document', { markdown: 'x', ...data }, '{"nothing":""}', withFiles ? { artifacts: files } : {});
    expect(run.error).toBe(error);
    expect(files.files.size).toBe(0);
  });
});
