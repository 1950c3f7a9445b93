/** The three clouds a workflow can be deployed to, each described once. */
import { AWS_API_ENDPOINTS, WORKER_API_ENDPOINTS, type CloudEndpoints } from './cloud-endpoints.logic';
import { AWS_FARGATE_PROFILE, CLOUDFLARE_WORKER_PROFILE, type ConnectionSecretScheme, type TargetProfile } from './target-profiles.logic';

export type CloudProviderId = 'zelkor' | 'cloudflare' | 'aws';

export const CLOUD_PROVIDER_IDS: readonly CloudProviderId[] = ['zelkor', 'cloudflare', 'aws'];

/** What a provider's deploy commands are run with. */
export interface CloudCommandContext {
  cloudFolder: string;
  workflowId: string;
  baseUrl: string;
}

/** One program run in the deploy runtime folder through the host's streamed process command. */
export interface CloudCommand {
  program: string;
  args: string[];
  cwd: string;
}

export interface CloudProvider {
  readonly id: CloudProviderId;
  readonly label: string;
  readonly capabilities: TargetProfile;
  readonly connectionSecretScheme: ConnectionSecretScheme;
  readonly desktopOnly: boolean;
  readonly endpoints: CloudEndpoints;
  readonly planCommand?: (ctx: CloudCommandContext) => CloudCommand;
  readonly deployCommand: (ctx: CloudCommandContext) => CloudCommand | null;
  /** The base of one deployed workflow; the id is percent-encoded like every outside id in a path. */
  readonly instanceUrl: (base: string, workflowId: string) => string;
}

const workerInstanceUrl = (base: string, workflowId: string): string => `${base}/agents/workflow-agent/${encodeURIComponent(workflowId)}`;

const ROWS: Record<CloudProviderId, CloudProvider> = {
  zelkor: {
    id: 'zelkor',
    label: 'Zelkor Cloud',
    capabilities: CLOUDFLARE_WORKER_PROFILE,
    connectionSecretScheme: 'cloudflare-worker-env',
    desktopOnly: false,
    endpoints: WORKER_API_ENDPOINTS,
    deployCommand: () => null,
    instanceUrl: workerInstanceUrl,
  },
  cloudflare: {
    id: 'cloudflare',
    label: 'Cloudflare (BYO)',
    capabilities: CLOUDFLARE_WORKER_PROFILE,
    connectionSecretScheme: 'cloudflare-worker-env',
    desktopOnly: true,
    endpoints: WORKER_API_ENDPOINTS,
    deployCommand: (ctx) => ({ program: 'npx', args: ['wrangler', 'deploy'], cwd: ctx.cloudFolder }),
    instanceUrl: workerInstanceUrl,
  },
  aws: {
    id: 'aws',
    label: 'AWS (ECS Fargate)',
    capabilities: AWS_FARGATE_PROFILE,
    connectionSecretScheme: 'aws-secrets-manager',
    desktopOnly: true,
    endpoints: AWS_API_ENDPOINTS,
    planCommand: (ctx) => ({ program: 'npx', args: ['zelkor-aws', 'plan'], cwd: ctx.cloudFolder }),
    deployCommand: (ctx) => ({ program: 'npx', args: ['zelkor-aws', 'deploy'], cwd: ctx.cloudFolder }),
    instanceUrl: (base, workflowId) => `${base}/workflows/${encodeURIComponent(workflowId)}`,
  },
};

export const CLOUD_PROVIDERS: Readonly<Record<CloudProviderId, CloudProvider>> = Object.freeze(ROWS);

/** Whether a text names a row of `CLOUD_PROVIDERS` (own entries only). */
export function isCloudProviderId(value: unknown): value is CloudProviderId {
  return typeof value === 'string' && (CLOUD_PROVIDER_IDS as readonly string[]).includes(value);
}

/** `tokenSocketUrl`: the WebSocket form of an instance URL, with the token as the "token" query parameter. */
export function tokenSocketUrl(url: string, token: string | null | undefined): string {
  const socket = url.replace(/^http/, 'ws');
  if (!token) return socket;
  const parsed = new URL(socket);
  parsed.searchParams.set('token', token);
  return parsed.toString();
}
