/** A model provider the app can call. */
export interface ModelProvider {
  id: string;
  label: string;
}

/** The model providers, in display order. */
export const MODEL_PROVIDERS: readonly ModelProvider[] = [
  { id: 'anthropic', label: 'Anthropic' },
  { id: 'openai', label: 'OpenAI' },
  { id: 'gemini', label: 'Google Gemini' },
  { id: 'openrouter', label: 'OpenRouter' },
  { id: 'bedrock', label: 'Amazon Bedrock' },
  { id: 'ollama', label: 'Ollama (local)' },
  { id: 'lmstudio', label: 'LM Studio (local)' },
  { id: 'zelkor-cloud', label: 'Zelkor Cloud' },
];

/** Suggested model ids per provider; the first is the provider's default when it is chosen. */
export const DEFAULT_MODELS: Readonly<Record<string, readonly string[]>> = {
  anthropic: ['claude-sonnet-4-5', 'claude-opus-4-5', 'claude-haiku-4-5'],
  openai: ['gpt-5.2', 'gpt-5.2-mini', 'o4-mini'],
  gemini: ['gemini-3-pro', 'gemini-3-flash'],
  openrouter: ['anthropic/claude-sonnet-4.5', 'openai/gpt-5.2', 'meta-llama/llama-4-70b'],
  bedrock: ['global.anthropic.claude-sonnet-4-6', 'apac.anthropic.claude-sonnet-4-5-20250929-v1:0', 'apac.amazon.nova-pro-v1:0'],
  ollama: ['llama3.2', 'qwen3', 'mistral-small'],
  lmstudio: ['llama-3.2-3b-instruct', 'qwen2.5-7b-instruct', 'mistral-7b-instruct'],
  'zelkor-cloud': ['openai/gpt-5.5', 'anthropic/claude-sonnet-5', 'anthropic/claude-opus-4.8', 'google/gemini-3.5-flash'],
};

/** AWS regions offered for Amazon Bedrock, in display order. */
export const BEDROCK_REGIONS: readonly string[] = [
  'us-east-1',
  'us-east-2',
  'us-west-2',
  'ap-southeast-2',
  'ap-southeast-3',
  'ap-south-1',
  'ap-northeast-1',
  'eu-central-1',
  'eu-west-1',
  'eu-west-2',
  'eu-south-1',
  'eu-north-1',
  'sa-east-1',
];
