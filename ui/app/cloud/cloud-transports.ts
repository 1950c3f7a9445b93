/**
 * The HTTP transports of the cloud client. Every one refuses, before any request, a base that may not carry a
 * token (neither https nor loopback), so a bearer never travels in the clear.
 */
import { insecureCloudSentence, mayCarryToken } from '../shell';
import {
  WORKER_API_ENDPOINTS,
  callCloudEndpoint,
  type CloudCallArgs,
  type CloudCallResult,
  type CloudScope,
  type CloudTransport,
} from './cloud-endpoints.logic';
import { tokenSocketUrl } from './cloud-providers.logic';

/** Said by the managed-cloud services for an "unsupported" answer when no cloud base URL is set. */
export const ZELKOR_CLOUD_NOT_CONFIGURED = 'Zelkor Cloud is not configured.';

/** Why a worker address gets no request. */
export function insecureWorkerSentence(base: string): string {
  return `The worker address ${base} does not use https, so the token is not sent to it.`;
}

/** What an HTTP transport needs to know at the moment it sends. */
export interface BearerAccess {
  /** The base the request goes under, named in the refusal. */
  base(): string;
  /** The refusal for a base that may not carry a token. */
  refusal(base: string): string;
  /** The request headers (content type, bearer, owner) merged over the operation's own. */
  headers(): Promise<Record<string, string>>;
  token(): Promise<string | null>;
}

function refuseInsecure(access: BearerAccess, url: string): void {
  if (!mayCarryToken(url)) throw new Error(access.refusal(access.base() || url));
}

/** Plain HTTP through the page's fetch, with the bearer the access gives ("fetch-bearer"). */
export function bearerFetchTransport(
  id: string,
  access: BearerAccess,
  monitorSocketUrl?: CloudTransport['monitorSocketUrl'],
): CloudTransport {
  return {
    id,
    async send(url, request) {
      refuseInsecure(access, url);
      const headers = { ...(request.headers ?? {}), ...(await access.headers()) };
      const response = await fetch(url, { method: request.method, headers, ...(request.body !== undefined ? { body: request.body } : {}) });
      return { status: response.status, ok: response.ok, body: await response.text() };
    },
    monitorSocketUrl:
      monitorSocketUrl ??
      (async (instanceUrl: string) => {
        refuseInsecure(access, instanceUrl);
        return tokenSocketUrl(instanceUrl, await access.token());
      }),
  };
}

/** What the managed-cloud client reads of the account. */
export interface ManagedCloudAccess {
  baseUrl(): string;
  /** The desktop sign-in token, else the hosted session's. */
  token(): Promise<string | null>;
  ownerHeader(): Record<string, string>;
}

/** The managed cloud's scope: its base URL, and "<base>/agents/workflow-agent/<id or "default">" per workflow. */
export function managedCloudScope(baseUrl: () => string): CloudScope {
  return {
    root: () => baseUrl(),
    instance: (workflowId) => {
      const base = baseUrl();
      return base ? `${base}/agents/workflow-agent/${encodeURIComponent(workflowId || 'default')}` : null;
    },
  };
}

/**
 * The transport of the services that always talk to the managed cloud (deployments list, backup,
 * notifications, proposals), whatever the deploy provider. It opens no monitor socket.
 */
export function managedCloudTransport(name: string, access: ManagedCloudAccess): CloudTransport {
  const bearer: BearerAccess = {
    base: () => access.baseUrl(),
    refusal: insecureCloudSentence,
    token: () => access.token(),
    headers: async () => {
      const token = await access.token();
      return { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}), ...access.ownerHeader() };
    },
  };
  return bearerFetchTransport(`managed-cloud:${name}`, bearer, () => {
    throw new Error(`${name} does not open a monitor socket.`);
  });
}

/** One call of a managed-cloud service with the managed cloud's endpoints. */
export function callManagedCloud(
  name: string,
  access: ManagedCloudAccess,
  operation: string,
  args: CloudCallArgs,
  payload?: unknown,
): Promise<CloudCallResult> {
  return callCloudEndpoint(
    WORKER_API_ENDPOINTS,
    managedCloudTransport(name, access),
    managedCloudScope(access.baseUrl),
    operation,
    args,
    payload,
  );
}
