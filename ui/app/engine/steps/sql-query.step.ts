import { DataTransportError, SQL_DRIVERS, type SqlResult, type TransportErrorKind } from '../../connections/logic';
import type { WorkflowNode } from '../../workflow/logic';
import { canonicalJson, fnv1a32Hex } from '../canonical-json';
import { compileExpression } from '../expression';
import { setField } from '../expression-values';
import { asTransportError } from '../retry-policy';
import type { StepBody, WorkflowEngine } from '../run-engine';
import { raceTimeout } from './data-node-error';
import { isSqlWrite, sqlArrayBindingHint, sqlDeclarationProblem, sqlStatementProblem } from './sql-lint';

/** The step's limits: valid range and default; the first valid value of the node's, then the connection's, wins. */
export const SQL_LIMITS = {
  maxRows: { min: 1, max: 1_000_000, fallback: 10_000 },
  maxResultBytes: { min: 1024, max: 33_554_432, fallback: 4_194_304 },
  statementTimeoutMs: { min: 1000, max: 300_000, fallback: 30_000 },
} as const;

type LimitName = keyof typeof SQL_LIMITS;

function limitOf(name: LimitName, ...candidates: unknown[]): number {
  const { min, max, fallback } = SQL_LIMITS[name];
  const valid = candidates.find((v): v is number => typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max);
  return valid ?? fallback;
}

function kindOf(value: unknown): string {
  if (Array.isArray(value)) return 'an array';
  if (value === undefined) return 'no value';
  if (typeof value === 'object' && value !== null) return 'an object';
  if (typeof value === 'number') return 'a value that is not a finite number';
  return `a ${typeof value}`;
}

function bindParameters(engine: WorkflowEngine, node: WorkflowNode, payload: string): Record<string, string | number | boolean | null> {
  const declared = Array.isArray(node.data?.['params']) ? (node.data['params'] as { name: string; expression?: unknown }[]) : [];
  const context = engine.exprContext(payload);
  const params: Record<string, string | number | boolean | null> = {};
  for (const { name, expression } of declared) {
    let value: unknown;
    try {
      value = compileExpression(typeof expression === 'string' ? expression : '').evaluate(context);
    } catch (error) {
      throw new Error(`Step "${node.name}" cannot bind SQL parameter "${name}": ${error instanceof Error ? error.message : String(error)}`);
    }
    const bindable =
      value === null || typeof value === 'string' || typeof value === 'boolean' || (typeof value === 'number' && Number.isFinite(value));
    if (!bindable) {
      throw new Error(
        `Step "${node.name}" cannot bind SQL parameter "${name}": the expression evaluated to ${kindOf(value)}, and only a string, number, boolean or null can be bound.`,
      );
    }
    params[name] = value as string | number | boolean | null;
  }
  return params;
}

/** The "sql-query" step: one parameterised statement on a stored connection, linted and bound before it is sent. */
export const sqlQueryStep: StepBody = async (engine, node, payload, executionKey) => {
  const data = node.data ?? {};
  const nodeDriver = typeof data['driver'] === 'string' ? data['driver'].trim().toLowerCase() : '';
  const sql = engine.options.sql;
  if (!sql) throw engine.missingCapability(node, 'sql', `run ${nodeDriver || 'SQL'} queries`);
  const statement = data['statement'];
  const statementProblem = sqlStatementProblem(statement);
  if (statementProblem) throw new Error(`Step "${node.name}" cannot run its query. ${statementProblem}`);
  const text = statement as string;

  const connectionId = typeof data['connectionId'] === 'string' ? data['connectionId'].trim() : '';
  const connection = await engine.resolveNodeConnection(node, connectionId);
  if (!connection) {
    throw new Error(`Step "${node.name}" has no connection selected. Choose the SQL connection that holds the credentials for this query.`);
  }
  const driver = nodeDriver || (connection.config['driver'] ?? '').trim().toLowerCase();
  const label = engine.options.capabilities?.label;
  const host = label ? `the ${label} host` : 'this host';
  if (!(SQL_DRIVERS as readonly string[]).includes(driver)) {
    throw new Error(
      `Step "${node.name}" has no usable SQL driver: "${driver || '(none)'}" is not one of postgres, mysql, mssql or sqlite, so ${host} cannot run it.`,
    );
  }
  if (!sql.supports(driver)) {
    throw new Error(
      `Step "${node.name}" needs a ${driver} driver, which ${host} does not provide. See the host capability matrix for the drivers it supports.`,
    );
  }
  if (isSqlWrite(text) && connection.allowWrites !== true) {
    throw new Error(
      `Step "${node.name}" runs a statement classified as a write, but connection "${connection.id}" is read-only. Enable writes on that connection to allow it.`,
    );
  }
  const declarationProblem = sqlDeclarationProblem(text, data['params']);
  if (declarationProblem) {
    const hint = sqlArrayBindingHint(text, driver);
    throw new Error(`Step "${node.name}" cannot run its query. ${declarationProblem}${hint ? ` ${hint}` : ''}`);
  }
  const params = bindParameters(engine, node, payload);
  const limits = connection.limits ?? {};
  const maxRows = limitOf('maxRows', data['maxRows'], limits.maxRows);
  const maxResultBytes = limitOf('maxResultBytes', limits.maxResultBytes);
  const statementTimeoutMs = limitOf('statementTimeoutMs', data['statementTimeoutMs'], limits.statementTimeoutMs);

  const fixture = engine.fixtureFor('sql', node, payload, engine.occurrenceOf(executionKey), fnv1a32Hex(text + canonicalJson(params)));
  const recorded = await fixture.read();

  const result = await engine.withNodeRetry(node, async (): Promise<SqlResult> => {
    engine.emit({
      type: 'sql-query',
      nodeId: node.id,
      nodeName: node.name,
      driver,
      statement: engine.scrub(text),
      paramCount: Object.keys(params).length,
    });
    if (recorded) {
      const { rows, rowCount, truncated, columns } = recorded.value;
      return { rows, rowCount, truncated: truncated === true, durationMs: 0, ...(columns ? { columns } : {}) } as SqlResult;
    }
    const call = (async (): Promise<SqlResult> => {
      try {
        return await sql.query({ driver, connection, statement: text, params, maxRows, maxResultBytes, statementTimeoutMs });
      } catch (error) {
        // The wrapped failure keeps its transport kind, so the retry policy still knows whether it was sent.
        const message = `Step "${node.name}" failed to run its ${driver} query on connection "${connection.id}": ${engine.scrub(
          error instanceof Error ? error.message : String(error),
        )}`;
        const transport = asTransportError(error);
        throw transport ? new DataTransportError(transport.kind as TransportErrorKind, message) : new Error(message);
      }
    })();
    const live = await raceTimeout(
      call,
      statementTimeoutMs,
      `Step "${node.name}" did not complete its ${driver} query within ${statementTimeoutMs}ms.`,
    );
    if (fixture.writes) {
      const rows = Array.isArray(live?.rows) ? live.rows : [];
      const written = await fixture.write({
        kind: 'sql',
        rows,
        rowCount: typeof live?.rowCount === 'number' ? live.rowCount : rows.length,
        ...(live?.truncated === true ? { truncated: true } : {}),
        ...(Array.isArray(live?.columns) ? { columns: live.columns } : {}),
      });
      if (written.warning) console.warn(written.warning);
    }
    return live;
  });

  const all = Array.isArray(result?.rows) ? result.rows : [];
  const rows = all.length > maxRows ? all.slice(0, maxRows) : all;
  const truncated = result?.truncated === true || rows.length < all.length;
  engine.emit({
    type: 'sql-result',
    nodeId: node.id,
    rowCount: rows.length,
    durationMs: !recorded && typeof result?.durationMs === 'number' ? result.durationMs : 0,
    ...(truncated ? { truncated: true } : {}),
    ...(recorded ? { replayed: true } : {}),
  });
  const key = typeof data['resultKey'] === 'string' && data['resultKey'].trim() !== '' ? data['resultKey'].trim() : 'rows';
  const output: Record<string, unknown> = {};
  setField(output, key, rows);
  setField(output, 'rowCount', rows.length);
  if (truncated) setField(output, 'truncated', true);
  return engine.routeAwayFromErrorPort(node, JSON.stringify(output));
};
