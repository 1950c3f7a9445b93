/**
 * The shape of one SQL statement as the run engine hands it to a host, and what this side needs to know of the
 * host's target profile. No Angular, no host call: the engine types its `sql` facility with it.
 */
import type { SqlColumn, SqlResult } from '../shell/logic';
import type { ResolvedConnection } from './connection.logic';
export type { SqlColumn, SqlResult };

/** Every SQL driver a host may offer. */
export const SQL_DRIVERS = ['postgres', 'mysql', 'mssql', 'sqlite'] as const;
export type SqlDriver = (typeof SQL_DRIVERS)[number];

/** What the SQL facility and the run engine read of the target profile of the runtime the app runs in. */
export interface HostProfile {
  readonly label: string;
  readonly sqlDrivers: readonly SqlDriver[];
}

export interface SqlRequest {
  driver: string;
  statement: string;
  params?: Record<string, unknown>;
  connection: ResolvedConnection;
  maxRows?: number;
  maxResultBytes?: number;
  statementTimeoutMs?: number;
}

/** What runs a SQL statement for a run: `SqlHostService` in the desktop app, a stand-in in tests. */
export interface SqlFacility {
  query(request: SqlRequest): Promise<SqlResult>;
  supports(driver: string): boolean;
}
