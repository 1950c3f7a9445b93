import { Injectable, InjectionToken, inject } from '@angular/core';
import { DesktopBridgeService } from '../shell';
import { toTransportError } from './data-fetch.logic';
import type { HostProfile, SqlFacility, SqlRequest, SqlResult } from './sql-host.logic';

/**
 * The target profile of the runtime this app runs in (the desktop host or the browser preview). The profiles
 * live with the cloud's deploy targets, above this row, so the root binds them here.
 */
export const HOST_PROFILE = new InjectionToken<HostProfile>('HOST_PROFILE');

/** One SQL statement through the desktop host's `sql_query`. */
@Injectable({ providedIn: 'root' })
export class SqlHostService implements SqlFacility {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly host = inject(HOST_PROFILE);

  supports(driver: string): boolean {
    return this.desktopBridge.isDesktop && (this.host.sqlDrivers as readonly string[]).includes(driver);
  }

  async query(request: SqlRequest): Promise<SqlResult> {
    if (!this.supports(request.driver)) {
      throw new Error(`The ${this.host.label} host cannot execute the SQL driver "${request.driver}" outside the desktop app.`);
    }
    const connection = request.connection;
    let result: SqlResult;
    try {
      result = await this.desktopBridge.invoke('sql_query', {
        connectionId: connection.id,
        secretKeys: Object.keys(connection.secrets),
        request: {
          driver: request.driver,
          statement: request.statement,
          params: request.params ?? {},
          config: { ...connection.config },
          limits: connection.limits ? { ...connection.limits } : null,
          maxRows: request.maxRows ?? null,
          maxResultBytes: request.maxResultBytes ?? null,
          statementTimeoutMs: request.statementTimeoutMs ?? null,
          // A connection not marked for writes also runs in a read-only session where the database has one.
          allowWrites: connection.allowWrites === true,
        },
      });
    } catch (error) {
      throw toTransportError(error);
    }
    return {
      rows: result.rows,
      rowCount: result.rowCount,
      truncated: result.truncated,
      columns: result.columns,
      durationMs: result.durationMs,
    };
  }
}
