/** The wizard's steps; four of them are the stages the bar shows, the rest are "Setup". */
export type OnboardingStep =
  | 'welcome'
  | 'source'
  | 'api-keys'
  | 'ollama-detect'
  | 'ollama-install'
  | 'model-pick'
  | 'model-pull'
  | 'lmstudio-detect'
  | 'lmstudio-not-found'
  | 'done';

/** A model source the user can choose on the "source" step. */
export type ModelSource = 'api-keys' | 'ollama' | 'lmstudio';

export const ONBOARDING_STAGES = ['Welcome', 'Model source', 'Setup', 'Finish'] as const;

/** The stage of a step in the bar: its index in `ONBOARDING_STAGES`. */
export function stageIndexOf(step: OnboardingStep): number {
  if (step === 'welcome') return 0;
  if (step === 'source') return 1;
  if (step === 'done') return 3;
  return 2;
}

/** Heading and subtitle of each step. */
export const STEP_TEXTS: Readonly<Record<OnboardingStep, { title: string; subtitle: string }>> = {
  welcome: {
    title: 'Welcome to Zelkor Agent Studio',
    subtitle: "Let's get you set up to build and run AI agent workflows.",
  },
  source: { title: 'Choose how you want to run AI models', subtitle: 'You can change this at any time in Settings.' },
  'ollama-detect': { title: 'Checking for Ollama', subtitle: 'Looking for a local Ollama runtime on this machine.' },
  'ollama-install': { title: 'Install Ollama', subtitle: 'Ollama runs AI models locally - free and private.' },
  'lmstudio-detect': { title: 'Checking for LM Studio', subtitle: 'Looking for LM Studio on this machine.' },
  'lmstudio-not-found': { title: 'LM Studio not found', subtitle: 'LM Studio was not detected on this machine.' },
  'model-pick': { title: 'Pick a local model', subtitle: 'Downloads happen once; the model then runs fully offline.' },
  'model-pull': { title: 'Downloading model', subtitle: 'Keep this window open - progress streams live.' },
  'api-keys': { title: 'Connect your own AI provider', subtitle: 'Connect Anthropic, OpenAI, Gemini, or OpenRouter.' },
  done: { title: 'Setup complete', subtitle: 'Everything is ready to go.' },
};

/** Where Back leads from a step; null where there is no Back ("welcome", "done"). */
export function backTarget(step: OnboardingStep): OnboardingStep | null {
  switch (step) {
    case 'welcome':
    case 'done':
      return null;
    case 'source':
      return 'welcome';
    case 'model-pull':
      return 'model-pick';
    case 'api-keys':
    case 'ollama-detect':
    case 'ollama-install':
    case 'model-pick':
    case 'lmstudio-detect':
    case 'lmstudio-not-found':
      return 'source';
    default: {
      const unknown: never = step;
      return unknown;
    }
  }
}

/** The three large buttons of the "source" step, in order. */
export const SOURCE_CHOICES: readonly { source: ModelSource; icon: string; title: string; detail: string }[] = [
  { source: 'api-keys', icon: 'ti-key', title: 'Bring your own API keys', detail: 'Anthropic, OpenAI, Gemini, or OpenRouter' },
  {
    source: 'ollama',
    icon: 'ti-cpu-2',
    title: 'Local models via Ollama',
    detail: "Free and private - models run entirely on your machine. We'll help you install it.",
  },
  { source: 'lmstudio', icon: 'ti-cpu-2', title: 'Local models via LM Studio', detail: 'Use models you already have loaded in LM Studio.' },
];

/** The step a source choice leads to. */
export function sourceStep(source: ModelSource): OnboardingStep {
  switch (source) {
    case 'api-keys':
      return 'api-keys';
    case 'ollama':
      return 'ollama-detect';
    case 'lmstudio':
      return 'lmstudio-detect';
    default: {
      const unknown: never = source;
      return unknown;
    }
  }
}

/** One row of the model list: a catalogue entry or a model the daemon already has. */
export interface ModelChoice {
  id: string;
  label: string;
  description: string;
  /** Decimal gigabytes; 0 for an installed model. */
  sizeGb: number;
  recommended?: boolean;
  installed?: boolean;
}

/** The models offered for download; the id is the daemon's model tag, sent to the download and saved as the default. */
export const LOCAL_MODEL_CATALOG: readonly ModelChoice[] = [
  { id: 'qwen2.5:7b', label: 'Qwen 2.5 7B', description: 'Best balance of speed and quality', sizeGb: 4.7, recommended: true },
  { id: 'llama3.2:3b', label: 'Llama 3.2 3B', description: 'Fast and small - great for trying out', sizeGb: 2 },
  { id: 'qwen2.5:14b', label: 'Qwen 2.5 14B', description: 'Higher quality, needs a capable machine', sizeGb: 9 },
  { id: 'llama3.2:1b', label: 'Llama 3.2 1B', description: 'Tiny - runs on almost anything', sizeGb: 1.3 },
];

export const INSTALLED_DESCRIPTION = 'Already installed - ready to use';

/** The daemon's name of a model in one form: trimmed, lower case, with ":latest" when it names no tag. */
export function normalizeModelId(name: string): string {
  const id = name.trim().toLowerCase();
  return id.includes(':') ? id : `${id}:latest`;
}

/** The installed models in the daemon's order, then the catalogue entries the daemon does not have. */
export function buildModelChoices(installed: readonly string[], catalog: readonly ModelChoice[] = LOCAL_MODEL_CATALOG): ModelChoice[] {
  const installedIds = new Set(installed.map(normalizeModelId));
  const rows: ModelChoice[] = installed.map((name) => {
    const known = catalog.find((entry) => normalizeModelId(entry.id) === normalizeModelId(name));
    return {
      id: name,
      label: known?.label ?? name,
      description: known?.description ?? INSTALLED_DESCRIPTION,
      sizeGb: 0,
      installed: true,
    };
  });
  return [...rows, ...catalog.filter((entry) => !installedIds.has(normalizeModelId(entry.id)))];
}

export const BYTES_PER_GB = 1_000_000_000;

export function diskFreeGb(bytes: number | null): number | null {
  return bytes === null ? null : bytes / BYTES_PER_GB;
}

/** A selected model is refused only when the free space is known and smaller than its size. */
export function insufficientDisk(selected: ModelChoice | null, freeGb: number | null): boolean {
  return selected !== null && freeGb !== null && freeGb < selected.sizeGb;
}

/** The hint above the list when the daemon already has models; null when it has none. */
export function installedHint(count: number): string | null {
  if (count <= 0) return null;
  return `You already have ${count} ${count === 1 ? 'model' : 'models'} installed - use one as your default, or download another.`;
}

/** "4.2 GB free on disk". */
export function diskFreeText(freeGb: number): string {
  return `${freeGb.toFixed(1)} GB free on disk`;
}

/** The size pill of a row: the size as the catalogue writes it. */
export function sizeText(sizeGb: number): string {
  return `${sizeGb} GB`;
}

/** The payload of the host's "ollama-event": progress of an install or a download, by request id. */
export interface OllamaEvent {
  requestId: string;
  kind: 'progress' | 'done' | 'error';
  data?: string;
}

export const OLLAMA_EVENT = 'ollama-event';
export const UNKNOWN_ERROR = 'Unknown error';
export const NOT_ENOUGH_DISK = 'Not enough free disk space for this model.';
/** What "Install Ollama" says in a plain browser page, where nothing can be installed. */
export const INSTALL_NEEDS_DESKTOP = 'Installing Ollama needs the desktop app.';
/** LM Studio's own download page. */
export const LMSTUDIO_DOWNLOAD_URL = 'https://lmstudio.ai/download';
