/**
 * The shape of one SQL statement as the run engine hands it to a host, and the drivers and label of the desktop
 * host. No Angular, no host call: the engine types its `sql` facility with it.
 */
import type { SqlColumn, SqlResult } from '../shell/logic';
import type { ResolvedConnection } from './connection.logic';
export type { SqlColumn, SqlResult };

/** The SQL drivers the desktop host runs. */
export const DESKTOP_SQL_DRIVERS = ['postgres', 'mysql', 'mssql', 'sqlite'] as const;
export const DESKTOP_HOST_LABEL = 'Desktop (this machine)';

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
