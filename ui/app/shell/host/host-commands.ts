// The host's 32 commands by name: what each takes and what it answers. The bridge's `invoke` is typed by
// this map, so a renamed command or argument fails the build instead of a run. Results the features already
// declare are declared once in wire-types.ts (features re-export them); the rest are declared here.
import type {
  ConnectionAuth,
  ConnectionLimits,
  DataResponse,
  DeployWorkspace,
  ProcessResult,
  SqlResult,
  WebFetchResponse,
} from './wire-types';

/** Arguments of a command that takes none. */
export type NoArgs = Record<string, never>;

/** The `request` of `sql_query`: one statement, the connection's settings and limits, the step's own limits. */
export type SqlRequestDto = {
  driver: string;
  statement: string;
  params?: Record<string, unknown> | null;
  config?: Record<string, string> | null;
  limits?: ConnectionLimits | null;
  maxRows?: number | null;
  maxResultBytes?: number | null;
  statementTimeoutMs?: number | null;
  allowWrites?: boolean | null;
};

/** The `request` of `data_request`; the credentials go only to `connectionBaseUrl`'s origin. */
export type DataRequestDto = {
  url: string;
  method: string;
  headers?: Record<string, string> | null;
  body?: string | null;
  bodyEncoding?: string | null;
  timeoutMs?: number | null;
  maxResponseBytes?: number | null;
  connectionBaseUrl?: string | null;
};

/** The decision service's answer as `decision_evaluate` relays it. */
export interface DecisionResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

/** What `http_request` answers: any status counts as an answer; header names are lower case. */
export interface HttpResponse {
  status: number;
  body: string;
  headers: Record<string, string>;
}

export interface OllamaStatus {
  running: boolean;
  /** Left out when the daemon did not say. */
  version?: string;
  models: string[];
}

export interface LoopbackStart {
  listenerId: string;
  redirectUri: string;
}

/** The query parameters of the browser's redirect to the loopback listener. */
export interface LoopbackResult {
  code: string | null;
  state: string | null;
  error: string | null;
  errorDescription: string | null;
}

type Command<Args, Result> = { args: Args; result: Result };

/** An optional argument: absent and null both mean "not given". */
type Opt<T> = T | null;

export interface HostCommands {
  cancel_llm_stream: Command<{ requestId: string }, null>;
  data_request: Command<
    { connectionId?: Opt<string>; secretKeys: readonly string[]; auth?: Opt<ConnectionAuth>; request: DataRequestDto },
    DataResponse
  >;
  decision_evaluate: Command<{ body: string }, DecisionResponse>;
  /** Free bytes on the disk that holds the local model store. */
  disk_free: Command<NoArgs, number>;
  get_mcp_bearer: Command<{ serverId: string; authKey: string; presetId?: Opt<string> }, string | null>;
  has_provider_key: Command<{ provider: string }, boolean>;
  has_secret: Command<{ key: string }, boolean>;
  http_request: Command<{ url: string; method: string; headers: Record<string, string>; body?: Opt<string> }, HttpResponse>;
  list_bedrock_inference_profiles: Command<{ region: string }, string[]>;
  list_bedrock_models: Command<{ region: string }, string[]>;
  list_provider_models: Command<{ provider: string }, string[]>;
  /** Ends with null once the stream has ended; its lines arrive as "llm-stream-event" events. */
  llm_proxy_stream: Command<{ requestId: string; provider: string; url: string; headers: Record<string, string>; body: string }, null>;
  /** The JSON text of the tool call's result. */
  mcp_call: Command<{ serverId: string; name: string; argumentsJson: string }, string>;
  /** The JSON text of the started server's tool list. */
  mcp_connect: Command<
    { serverId: string; command: string; args: readonly string[]; envKeys: readonly string[]; presetId?: Opt<string> },
    string
  >;
  mcp_disconnect: Command<{ serverId: string }, null>;
  oauth_loopback_cancel: Command<{ listenerId: string }, null>;
  oauth_loopback_start: Command<{ preferredPort?: Opt<number> }, LoopbackStart>;
  oauth_loopback_wait: Command<{ listenerId: string }, LoopbackResult>;
  ollama_cancel_pull: Command<{ requestId: string }, null>;
  /** Progress arrives as "ollama-event" events. */
  ollama_install: Command<{ requestId: string }, null>;
  /** Progress arrives as "ollama-event" events. */
  ollama_pull: Command<{ requestId: string; model: string; baseUrl?: Opt<string> }, null>;
  ollama_status: Command<{ baseUrl?: Opt<string> }, OllamaStatus>;
  os_version: Command<NoArgs, string>;
  prepare_deploy_workspace: Command<{ target: string }, DeployWorkspace>;
  read_workflow_file: Command<{ path: string }, string>;
  /** Answers once the program has ended; its output arrives as "process-output-event" events. */
  run_streamed_command: Command<
    { requestId: string; cwd: string; program: string; args: readonly string[]; stdinData?: Opt<string> },
    ProcessResult
  >;
  set_provider_key: Command<{ provider: string; key: string }, null>;
  set_secret: Command<{ key: string; value: string }, null>;
  sql_query: Command<{ connectionId?: Opt<string>; secretKeys: readonly string[]; request: SqlRequestDto }, SqlResult>;
  web_fetch: Command<{ url: string; maxBytes?: Opt<number> }, WebFetchResponse>;
  write_workflow_file: Command<{ path: string; content: string }, null>;
  /** The desktop sign-in token (or, with `key` "zelkor-auth:worker-token", the remembered worker token), or null. */
  zelkor_auth_token: Command<{ key?: string }, string | null>;
}

export type HostCommandName = keyof HostCommands;
export type HostCommandArgs<K extends HostCommandName> = HostCommands[K]['args'];
export type HostCommandResult<K extends HostCommandName> = HostCommands[K]['result'];

/** Commands that send progress as events tagged with the caller's `requestId`. */
export type RequestScopedCommand = {
  [K in HostCommandName]: HostCommandArgs<K> extends { requestId: string } ? K : never;
}[HostCommandName];

/** Commands that take nothing but a `requestId`: the ones that stop a request-scoped command. */
export type CancelCommand = {
  [K in RequestScopedCommand]: { requestId: string } extends HostCommandArgs<K> ? K : never;
}[RequestScopedCommand];

/** Each argument key of `A` marked required or optional; a command without arguments lists no key. */
type ArgPresence<A> = string extends keyof A
  ? Record<string, never>
  : { readonly [P in keyof A]-?: {} extends Pick<A, P> ? 'optional' : 'required' };

/**
 * The argument keys of every command as data, for comparing with the committed command surface. The
 * `satisfies` clause keeps it equal to `HostCommands`: a key missing, extra or of the other presence fails
 * the build.
 */
export const HOST_COMMAND_ARGS = {
  cancel_llm_stream: { requestId: 'required' },
  data_request: { connectionId: 'optional', secretKeys: 'required', auth: 'optional', request: 'required' },
  decision_evaluate: { body: 'required' },
  disk_free: {},
  get_mcp_bearer: { serverId: 'required', authKey: 'required', presetId: 'optional' },
  has_provider_key: { provider: 'required' },
  has_secret: { key: 'required' },
  http_request: { url: 'required', method: 'required', headers: 'required', body: 'optional' },
  list_bedrock_inference_profiles: { region: 'required' },
  list_bedrock_models: { region: 'required' },
  list_provider_models: { provider: 'required' },
  llm_proxy_stream: { requestId: 'required', provider: 'required', url: 'required', headers: 'required', body: 'required' },
  mcp_call: { serverId: 'required', name: 'required', argumentsJson: 'required' },
  mcp_connect: { serverId: 'required', command: 'required', args: 'required', envKeys: 'required', presetId: 'optional' },
  mcp_disconnect: { serverId: 'required' },
  oauth_loopback_cancel: { listenerId: 'required' },
  oauth_loopback_start: { preferredPort: 'optional' },
  oauth_loopback_wait: { listenerId: 'required' },
  ollama_cancel_pull: { requestId: 'required' },
  ollama_install: { requestId: 'required' },
  ollama_pull: { requestId: 'required', model: 'required', baseUrl: 'optional' },
  ollama_status: { baseUrl: 'optional' },
  os_version: {},
  prepare_deploy_workspace: { target: 'required' },
  read_workflow_file: { path: 'required' },
  run_streamed_command: { requestId: 'required', cwd: 'required', program: 'required', args: 'required', stdinData: 'optional' },
  set_provider_key: { provider: 'required', key: 'required' },
  set_secret: { key: 'required', value: 'required' },
  sql_query: { connectionId: 'optional', secretKeys: 'required', request: 'required' },
  web_fetch: { url: 'required', maxBytes: 'optional' },
  write_workflow_file: { path: 'required', content: 'required' },
  zelkor_auth_token: { key: 'optional' },
} as const satisfies { readonly [K in HostCommandName]: ArgPresence<HostCommandArgs<K>> };
