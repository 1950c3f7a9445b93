import { describe, expect, it } from 'vitest';
import type { StepBody } from './run-engine';
import { fnv1a32Hex } from './canonical-json';
import { readRunFileRefs, RUN_FILE_LIMITS, runFileId, safeFileName, type RunFileRef } from './run-files';
import { MemoryRunFiles } from './testing/memory-run-files';
import { runStep } from './testing/run-step';

const ref = (n: number, sizeBytes = 3): RunFileRef => ({
  id: `art-${n.toString(16).padStart(8, '0')}-0000000${n % 10}`,
  name: `f${n}.txt`,
  mimeType: 'text/plain',
  sizeBytes,
});

describe('safe file names', () => {
  it.each([
    ['../Report: Q1?.PDF', 'pdf', '-Report- Q1-.pdf'],
    ['', 'pdf', 'document.pdf'],
    ['...', '.PDF', 'document.pdf'],
    ['a\u0000b\tc\n  d', 'txt', 'a b c d.txt'],
    ['x<y>|"z"*', '', 'x-y---z--'],
    ['back\\slash/and', 'csv', 'back-slash-and.csv'],
    ['report.pdf.pdf', 'pdf', 'report.pdf.pdf'],
    ['notes', '..md', 'notes.md'],
  ])('%j with %j becomes %j', (name, extension, expected) => {
    expect(safeFileName(name, extension)).toBe(expected);
  });

  it('cuts a long name to the limit with the extension kept, never inside a character pair', () => {
    const cut = safeFileName('a'.repeat(200), 'pdf');
    expect(cut).toBe(`${'a'.repeat(116)}.pdf`);
    const emoji = safeFileName(`${'b'.repeat(115)}😀😀`, 'pdf');
    expect(Array.from(emoji).length).toBeLessThanOrEqual(RUN_FILE_LIMITS.maxNameChars);
    expect(emoji.endsWith('😀.pdf')).toBe(true);
  });
});

describe('run-file references at payload paths', () => {
  const one = ref(1);
  const payload = JSON.stringify({ doc: one, list: [ref(2), null, ref(3)], bad: { id: 'x' }, neg: { ...one, sizeBytes: -1 } });
  it.each([
    ['one reference', ['doc'], [one]],
    ['a list with nulls skipped', ['list'], [ref(2), ref(3)]],
    ['blank paths skipped', ['', '  ', 'doc'], [one]],
    ['paths in order', ['list', 'doc'], [ref(2), ref(3), one]],
  ])('%s', (_label, paths, expected) => {
    expect(readRunFileRefs(payload, paths)).toEqual(expected);
  });

  it.each([
    ['a missing path', ['gone'], 'No file reference at payload path "gone".'],
    ['a payload that is no JSON', ['doc'], 'No file reference at payload path "doc".', 'plain text'],
    ['a wrong shape', ['bad'], 'The value at payload path "bad" is not a file reference.'],
    ['a negative size', ['neg'], 'The value at payload path "neg" is not a file reference.'],
  ])('%s fails', (_label, paths, message, given = payload) => {
    expect(() => readRunFileRefs(given, paths)).toThrow(message);
  });
});

/** A step that writes the named files of its data as run files. */
const writer: StepBody = async (engine, node, payload, key) => {
  const refs = [];
  for (const [name, size] of (node.data?.['files'] as [string, number][]) ?? []) {
    refs.push(await engine.writeRunFile(node, key, { name, mimeType: 'text/plain', bytes: new Uint8Array(size) }, 'store test files'));
  }
  return { output: JSON.stringify(refs) };
};

describe('writing run files', () => {
  it('names a file by run, execution and name', () => {
    const id = runFileId('run-1', 'node|k|0', 'a.pdf');
    expect(id).toBe(`art-${fnv1a32Hex('run-1|node|k|0')}-${fnv1a32Hex('a.pdf')}`);
    expect(runFileId('run-2', 'node|k|0', 'a.pdf')).not.toBe(id);
  });

  it('keeps one file when one execution writes a name twice, and counts it once', async () => {
    const files = new MemoryRunFiles();
    const run = await runStep(
      'writer',
      {
        files: [
          ['a.txt', 5],
          ['a.txt', 7],
        ],
      },
      '{}',
      { artifacts: files, bodies: { writer } },
    );
    expect(run.error).toBeUndefined();
    expect([...files.files.values()].map((f) => f.ref.sizeBytes)).toEqual([7]);
    const created = run.events.filter((e) => e.type === 'artifact-created');
    expect(created.map((e) => (e['artifact'] as RunFileRef).sizeBytes)).toEqual([5, 7]);
    const ids = created.map((e) => (e['artifact'] as RunFileRef).id);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[0]).toMatch(new RegExp(`^art-[0-9a-f]{8}-${fnv1a32Hex('a.txt')}$`));
    expect(files.lists).toBe(1);
  });

  it('fails the 201st file of a run before anything is stored', async () => {
    const files = new MemoryRunFiles();
    for (let i = 0; i < RUN_FILE_LIMITS.maxFilesPerRun; i++) files.seed('run-1', ref(i, 1));
    const run = await runStep('writer', { files: [['new.txt', 1]] }, '{}', { artifacts: files, bodies: { writer } });
    expect(run.error).toBe('Step "s" would exceed the 200-file limit for one run.');
    expect(files.files.size).toBe(RUN_FILE_LIMITS.maxFilesPerRun);
  });

  it.each([
    [
      'a file over 1 MiB',
      [],
      [['big.bin', RUN_FILE_LIMITS.maxFileBytes + 1]],
      'Step "s" produced a 1048577-byte file; the limit is 1048576 bytes.',
    ],
    [
      'a run past 16 MiB',
      Array.from({ length: 16 }, (_, i) => ref(i, RUN_FILE_LIMITS.maxFileBytes)),
      [['one-more.bin', 1]],
      'Step "s" would take this run\'s files past 16777216 bytes.',
    ],
  ] as const)('refuses %s', async (_label, seeded, written, message) => {
    const files = new MemoryRunFiles();
    for (const seed of seeded) files.seed('run-1', seed);
    const run = await runStep('writer', { files: written }, '{}', { artifacts: files, bodies: { writer } });
    expect(run.error).toBe(message);
    expect(files.files.size).toBe(seeded.length);
  });

  it('fills a run exactly to its byte limit', async () => {
    const files = new MemoryRunFiles();
    for (let i = 0; i < 15; i++) files.seed('run-1', ref(i, RUN_FILE_LIMITS.maxFileBytes));
    const run = await runStep('writer', { files: [['last.bin', RUN_FILE_LIMITS.maxFileBytes]] }, '{}', {
      artifacts: files,
      bodies: { writer },
    });
    expect(run.error).toBeUndefined();
  });

  it('needs the artifacts facility', async () => {
    const run = await runStep('writer', { files: [['a.txt', 1]] }, '{}', { bodies: { writer } });
    expect(run.error).toBe('Step "s" needs the "artifacts" capability to store test files, which this host does not provide.');
  });
});
