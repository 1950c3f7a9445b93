// What the host's commands answer and take, as the wire carries them. They sit in the bridge's row because the
// command map names them; the features that use them re-export them under their own entries.

/** How requests of a connection authenticate; every field but `mode` names a secret or is a plain setting. */
export type ConnectionAuth =
  | { mode: 'none' }
  | { mode: 'bearer'; secretKey: string }
  | { mode: 'basic'; userSecretKey: string; passwordSecretKey: string }
  | { mode: 'basic-token'; tokenSecretKey: string }
  | { mode: 'header'; header: string; secretKey: string; prefix?: string }
  | { mode: 'query'; param: string; secretKey: string }
  | { mode: 'oauth2-client-credentials'; tokenUrl: string; clientIdSecretKey: string; clientSecretKey: string; scope?: string }
  | { mode: 'oauth2-refresh'; tokenUrl: string; clientIdSecretKey: string; clientSecretKey: string; refreshTokenSecretKey: string }
  | { mode: 'aws-sigv4'; service: string; region: string; accessKeySecretKey: string; secretKeySecretKey: string };

/** SQL limits a connection may set (the host clamps them). */
export interface ConnectionLimits {
  statementTimeoutMs?: number;
  maxRows?: number;
  maxResultBytes?: number;
}

/** What the host command and the cloud route answer. */
export interface WebFetchResponse {
  status: number;
  finalUrl: string;
  contentType: string | null;
  body: string;
  truncated: boolean;
}

export interface SqlColumn {
  name: string;
  type: string;
}

export interface SqlResult {
  rows: Record<string, unknown>[];
  rowCount: number;
  truncated: boolean;
  columns: SqlColumn[];
  durationMs: number;
}

export interface DataResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
  truncated: boolean;
  byteCount: number;
  durationMs: number;
}

/** What `prepare_deploy_workspace` answers. */
export interface DeployWorkspace {
  path: string;
  version: string;
  dependenciesReady: boolean;
}

/** What `run_streamed_command` answers once the program has ended. */
export interface ProcessResult {
  success: boolean;
  exitCode: number | null;
}
