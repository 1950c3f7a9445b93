/**
 * The places a workflow can run, each described once: which node kinds, SQL drivers, connection types and
 * features it offers. The portability check reads nothing else about a target.
 */
import { CONNECTION_TYPES, SQL_DRIVERS, type ConnectionType, type HostProfile, type SqlDriver } from '../connections/logic';
import { NODE_KINDS, type NodeKind } from '../workflow/logic';

/** How a target keeps the secret values of connections. */
export type ConnectionSecretScheme = 'os-keychain' | 'none' | 'cloudflare-worker-env' | 'aws-secrets-manager';

/** What a target can do beyond running node kinds. */
export interface TargetFeatures {
  readonly cron: boolean;
  readonly durableState: boolean;
  readonly fixtures: boolean;
  readonly privateNetworkEgress: boolean;
  readonly stdioMcp: boolean;
  readonly mcpOAuth: boolean;
  readonly decisions: boolean;
  readonly artifacts: boolean;
}

/** One place a workflow can run. */
export interface TargetProfile extends HostProfile {
  readonly id: string;
  /** Named in every finding about this target. */
  readonly label: string;
  readonly nodeKinds: readonly NodeKind[];
  readonly sqlDrivers: readonly SqlDriver[];
  readonly connectionTypes: readonly ConnectionType[];
  readonly connectionSecretScheme: ConnectionSecretScheme;
  readonly features: TargetFeatures;
}

/** The node kinds that contact a host over the network when they run. */
export const NETWORK_NODE_KINDS: readonly NodeKind[] = ['http-request', 'sql-query', 'notify', 'decide'];

function profile(value: TargetProfile): TargetProfile {
  return Object.freeze({ ...value, features: Object.freeze({ ...value.features }) });
}

export const DESKTOP_PROFILE: TargetProfile = profile({
  id: 'desktop-host',
  label: 'Desktop (this machine)',
  nodeKinds: NODE_KINDS,
  sqlDrivers: SQL_DRIVERS,
  connectionTypes: CONNECTION_TYPES,
  connectionSecretScheme: 'os-keychain',
  features: {
    cron: false,
    durableState: true,
    fixtures: true,
    privateNetworkEgress: true,
    stdioMcp: true,
    mcpOAuth: true,
    decisions: true,
    artifacts: true,
  },
});

export const BROWSER_PROFILE: TargetProfile = profile({
  id: 'browser',
  label: 'Browser preview',
  nodeKinds: NODE_KINDS.filter((kind) => kind !== 'sql-query'),
  sqlDrivers: [],
  connectionTypes: [],
  connectionSecretScheme: 'none',
  features: {
    cron: false,
    durableState: true,
    fixtures: true,
    privateNetworkEgress: false,
    stdioMcp: false,
    mcpOAuth: true,
    decisions: true,
    artifacts: true,
  },
});

export const CLOUDFLARE_WORKER_PROFILE: TargetProfile = profile({
  id: 'cloudflare-worker',
  label: 'Cloudflare Worker',
  nodeKinds: NODE_KINDS,
  sqlDrivers: ['postgres', 'mysql'],
  connectionTypes: CONNECTION_TYPES,
  connectionSecretScheme: 'cloudflare-worker-env',
  features: {
    cron: true,
    durableState: true,
    fixtures: true,
    privateNetworkEgress: false,
    stdioMcp: false,
    mcpOAuth: false,
    decisions: true,
    artifacts: true,
  },
});

export const AWS_FARGATE_PROFILE: TargetProfile = profile({
  id: 'aws-fargate',
  label: 'AWS (ECS Fargate)',
  nodeKinds: NODE_KINDS,
  sqlDrivers: SQL_DRIVERS,
  connectionTypes: CONNECTION_TYPES,
  connectionSecretScheme: 'aws-secrets-manager',
  features: {
    cron: true,
    durableState: true,
    fixtures: true,
    privateNetworkEgress: true,
    stdioMcp: false,
    mcpOAuth: false,
    decisions: true,
    artifacts: true,
  },
});

/** The four profiles by id. */
export const TARGET_PROFILES: Readonly<Record<string, TargetProfile>> = Object.freeze({
  [DESKTOP_PROFILE.id]: DESKTOP_PROFILE,
  [BROWSER_PROFILE.id]: BROWSER_PROFILE,
  [CLOUDFLARE_WORKER_PROFILE.id]: CLOUDFLARE_WORKER_PROFILE,
  [AWS_FARGATE_PROFILE.id]: AWS_FARGATE_PROFILE,
});

/** The profile with this id, or null; only the four own entries count. */
export function targetProfileById(id: string): TargetProfile | null {
  return Object.hasOwn(TARGET_PROFILES, id) ? TARGET_PROFILES[id] : null;
}

/** The profile of the runtime the app itself runs in. */
export function hostTargetProfile(isDesktop: boolean): TargetProfile {
  return isDesktop ? DESKTOP_PROFILE : BROWSER_PROFILE;
}
