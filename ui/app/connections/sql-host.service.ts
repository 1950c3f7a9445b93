import { Injectable, inject } from '@angular/core';
import { DesktopBridgeService } from '../shell';
import { toTransportError } from './data-fetch.logic';
import { DESKTOP_HOST_LABEL, DESKTOP_SQL_DRIVERS, type SqlFacility, type SqlRequest, type SqlResult } from './sql-host.logic';

/** One SQL statement through the desktop host's `sql_query`. */
@Injectable({ providedIn: 'root' })
export class SqlHostService implements SqlFacility {
  private readonly desktopBridge = inject(DesktopBridgeService);

  supports(driver: string): boolean {
    return this.desktopBridge.isDesktop && (DESKTOP_SQL_DRIVERS as readonly string[]).includes(driver);
  }

  async query(request: SqlRequest): Promise<SqlResult> {
    if (!this.supports(request.driver)) {
      throw new Error(`The ${DESKTOP_HOST_LABEL} host cannot execute the SQL driver "${request.driver}" outside the desktop app.`);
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
