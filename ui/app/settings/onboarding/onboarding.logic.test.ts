import { describe, expect, it } from 'vitest';
import {
  LOCAL_MODEL_CATALOG,
  backTarget,
  buildModelChoices,
  diskFreeGb,
  diskFreeText,
  installedHint,
  insufficientDisk,
  normalizeModelId,
  sizeText,
  sourceStep,
  stageIndexOf,
  type OnboardingStep,
} from './onboarding.logic';

describe('the step table', () => {
  // step, stage in the bar, where Back leads
  it.each<[OnboardingStep, number, OnboardingStep | null]>([
    ['welcome', 0, null],
    ['source', 1, 'welcome'],
    ['api-keys', 2, 'source'],
    ['ollama-detect', 2, 'source'],
    ['ollama-install', 2, 'source'],
    ['model-pick', 2, 'source'],
    ['model-pull', 2, 'model-pick'],
    ['lmstudio-detect', 2, 'source'],
    ['lmstudio-not-found', 2, 'source'],
    ['done', 3, null],
  ])('%s is stage %i and Back leads to %s', (step, stage, back) => {
    expect([stageIndexOf(step), backTarget(step)]).toEqual([stage, back]);
  });

  it.each([
    ['api-keys', 'api-keys'],
    ['ollama', 'ollama-detect'],
    ['lmstudio', 'lmstudio-detect'],
  ] as const)('choosing %s leads to %s', (source, step) => expect(sourceStep(source)).toBe(step));
});

describe('normalizeModelId', () => {
  it.each([
    ['Qwen2.5:7B', 'qwen2.5:7b'],
    ['  mistral ', 'mistral:latest'],
    ['mistral:latest', 'mistral:latest'],
    ['phi4-mini', 'phi4-mini:latest'],
  ])('%j becomes %j', (name, normal) => expect(normalizeModelId(name)).toBe(normal));
});

describe('the model list', () => {
  const catalogIds = LOCAL_MODEL_CATALOG.map((entry) => entry.id);
  const rows = (installed: string[]) =>
    buildModelChoices(installed).map((row) => [row.id, row.label, row.description, row.sizeGb, !!row.installed, !!row.recommended]);

  it('the daemon without models: the four catalogue rows in order, the first recommended', () => {
    expect(rows([])).toEqual([
      ['qwen2.5:7b', 'Qwen 2.5 7B', 'Best balance of speed and quality', 4.7, false, true],
      ['llama3.2:3b', 'Llama 3.2 3B', 'Fast and small - great for trying out', 2, false, false],
      ['qwen2.5:14b', 'Qwen 2.5 14B', 'Higher quality, needs a capable machine', 9, false, false],
      ['llama3.2:1b', 'Llama 3.2 1B', 'Tiny - runs on almost anything', 1.3, false, false],
    ]);
  });

  it.each([
    [
      'a catalogue model is listed once, first, installed and never recommended',
      ['qwen2.5:7b'],
      [['qwen2.5:7b', 'Qwen 2.5 7B', 'Best balance of speed and quality', 0, true, false], 'llama3.2:3b', 'qwen2.5:14b', 'llama3.2:1b'],
    ],
    [
      'an unknown model keeps its name and is followed by the whole catalogue',
      ['mistral'],
      [['mistral', 'mistral', 'Already installed - ready to use', 0, true, false], ...catalogIds],
    ],
    [
      'a catalogue model in another spelling keeps the name the daemon reported',
      ['Llama3.2:1B'],
      [['Llama3.2:1B', 'Llama 3.2 1B', 'Tiny - runs on almost anything', 0, true, false], 'qwen2.5:7b', 'llama3.2:3b', 'qwen2.5:14b'],
    ],
    [
      'two models in the daemon order, then the catalogue rows the daemon lacks',
      ['mistral', 'llama3.2:1b'],
      [
        ['mistral', 'mistral', 'Already installed - ready to use', 0, true, false],
        ['llama3.2:1b', 'Llama 3.2 1B', 'Tiny - runs on almost anything', 0, true, false],
        'qwen2.5:7b',
        'llama3.2:3b',
        'qwen2.5:14b',
      ],
    ],
  ])('%s', (_label, installed, expected) => {
    const got = rows(installed).map((row) => (row[4] ? row : row[0]));
    expect(got).toEqual(expected);
  });

  it.each([
    [0, null],
    [1, 'You already have 1 model installed - use one as your default, or download another.'],
    [2, 'You already have 2 models installed - use one as your default, or download another.'],
  ])('the hint for %i installed models', (count, hint) => expect(installedHint(count)).toBe(hint));

  it.each([
    [4.7, '4.7 GB'],
    [2, '2 GB'],
    [1.3, '1.3 GB'],
  ])('the size pill of %d', (size, text) => expect(sizeText(size)).toBe(text));
});

describe('the disk rule', () => {
  const model = (id: string) => buildModelChoices(['qwen2.5:7b']).find((row) => row.id === id) ?? null;
  const catalogue = (id: string) => LOCAL_MODEL_CATALOG.find((row) => row.id === id)!;
  const free = diskFreeGb(4_200_000_000);

  it('shows the free space with one decimal', () => expect(diskFreeText(free!)).toBe('4.2 GB free on disk'));

  it.each([
    ['Qwen 2.5 7B (4.7 GB) on 4.2 GB is refused', catalogue('qwen2.5:7b'), free, true],
    ['Llama 3.2 3B (2 GB) on 4.2 GB is allowed', catalogue('llama3.2:3b'), free, false],
    ['a model exactly as large as the free space is allowed', catalogue('llama3.2:3b'), diskFreeGb(2_000_000_000), false],
    ['unknown free space lifts the limit', catalogue('qwen2.5:14b'), diskFreeGb(null), false],
    ['nothing selected is never refused', null, diskFreeGb(0), false],
    ['an installed model counts as 0 GB', model('qwen2.5:7b'), diskFreeGb(0), false],
  ])('%s', (_label, selected, freeGb, refused) => expect(insufficientDisk(selected, freeGb)).toBe(refused));
});
