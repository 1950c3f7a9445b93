/**
 * What the front end checks in a SQL statement before anything is sent: comments and quoted text blanked out,
 * the `:name` parameters it uses, the statement and declaration checks, and whether it may write. The property
 * editor and the portability check use the same functions.
 */

export const SQL_PARAMETER_NAME = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;
export const SQL_PARAMETER_NAME_TEXT = '^[A-Za-z_][A-Za-z0-9_]{0,63}$';
export const MAX_SQL_STATEMENT_LENGTH = 20_000;
export const MAX_SQL_PARAMETERS = 64;
export const SQL_PREVIEW_LENGTH = 120;

/**
 * Words that make a statement a write. "into" is one: `SELECT … INTO` creates a table on PostgreSQL and SQL
 * Server, and SQL Server has no read-only session that would catch it.
 */
export const SQL_WRITE_WORDS: ReadonlySet<string> = new Set([
  'insert',
  'update',
  'delete',
  'merge',
  'upsert',
  'replace',
  'truncate',
  'drop',
  'create',
  'alter',
  'rename',
  'grant',
  'revoke',
  'call',
  'exec',
  'execute',
  'do',
  'copy',
  'load',
  'lock',
  'set',
  'commit',
  'rollback',
  'vacuum',
  'analyze',
  'reindex',
  'refresh',
  'attach',
  'detach',
  'pragma',
  'comment',
  'begin',
  'declare',
  'into',
]);

const READ_FIRST_WORDS = new Set(['select', 'show', 'describe']);
const NAME_CHAR = /[\p{L}\p{N}_$]/u;
const DIGIT = /\p{N}/u;

function blankRange(out: string[], from: number, to: number): void {
  for (let i = from; i < to; i++) if (out[i] !== '\n' && out[i] !== '\r') out[i] = ' ';
}

/**
 * A copy of the statement of the same length with comments and quoted text replaced by spaces (line breaks
 * kept): "--" lines, nested block comments, '…', "…" and `…` (a doubled quote stays inside) and […] (where
 * "]]" stays inside). `keepBrackets` leaves square brackets as they are, for the array-binding hint.
 */
export function blankSql(statement: string, options: { keepBrackets?: boolean } = {}): string {
  const out = statement.split('');
  const text = out;
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    const next = text[i + 1];
    if (c === '-' && next === '-') {
      let end = i;
      while (end < text.length && text[end] !== '\n' && text[end] !== '\r') end++;
      blankRange(out, i, end);
      i = end;
    } else if (c === '/' && next === '*') {
      let depth = 0;
      let end = i;
      while (end < text.length) {
        if (text[end] === '/' && text[end + 1] === '*') {
          depth++;
          end += 2;
        } else if (text[end] === '*' && text[end + 1] === '/') {
          depth--;
          end += 2;
          if (depth === 0) break;
        } else end++;
      }
      blankRange(out, i, Math.min(end, text.length));
      i = end;
    } else if (c === "'" || c === '"' || c === '`' || (c === '[' && !options.keepBrackets)) {
      const close = c === '[' ? ']' : c;
      let end = i + 1;
      while (end < text.length) {
        if (text[end] === close) {
          if (text[end + 1] === close) end += 2;
          else {
            end++;
            break;
          }
        } else end++;
      }
      blankRange(out, i, end);
      i = end;
    } else i++;
  }
  return out.join('');
}

function scanParameters(blanked: string): string[] {
  const chars = blanked.split('');
  const names: string[] = [];
  for (let i = 0; i < chars.length; i++) {
    if (chars[i] !== ':' || chars[i + 1] === ':' || chars[i - 1] === ':') continue;
    if (i > 0 && NAME_CHAR.test(chars[i - 1]!)) continue;
    let end = i + 1;
    while (end < chars.length && NAME_CHAR.test(chars[end]!)) end++;
    if (end === i + 1 || DIGIT.test(chars[i + 1]!)) continue;
    const name = chars.slice(i + 1, end).join('');
    if (!names.includes(name)) names.push(name);
    i = end - 1;
  }
  return names;
}

/** The distinct `:name` parameters of a statement, in order of appearance (not inside strings, comments or brackets). */
export function usedSqlParameters(statement: string): string[] {
  return scanParameters(blankSql(statement));
}

/** The statement, whitespace collapsed and cut to 120 characters, for messages. */
export function sqlPreview(statement: string): string {
  const flat = statement.replace(/\s+/g, ' ').trim();
  return flat.length > SQL_PREVIEW_LENGTH ? `${flat.slice(0, SQL_PREVIEW_LENGTH)}…` : flat;
}

/** The first problem of the statement itself, or undefined. */
export function sqlStatementProblem(statement: unknown): string | undefined {
  if (typeof statement !== 'string' || statement.trim() === '') {
    return 'SQL statement is empty. Write a parameterised statement using :name parameters.';
  }
  if (statement.length > MAX_SQL_STATEMENT_LENGTH) {
    return `SQL statement is ${statement.length} characters; the limit is ${MAX_SQL_STATEMENT_LENGTH}.`;
  }
  if (statement.includes('{{')) {
    return `SQL statement contains a {{ template token, which would concatenate payload text into SQL. Use a :name parameter instead. Statement: "${sqlPreview(statement)}"`;
  }
  const bad = usedSqlParameters(statement).filter((name) => !SQL_PARAMETER_NAME.test(name));
  if (bad.length > 0) {
    return `SQL statement uses parameter ${bad.length > 1 ? 'names' : 'name'} that cannot be bound: ${bad.map((n) => `:${n}`).join(', ')}. A name must match ${SQL_PARAMETER_NAME_TEXT}.`;
  }
  return undefined;
}

/** The first problem of the node's parameter declarations against the statement, or undefined. */
export function sqlDeclarationProblem(statement: string, params: unknown): string | undefined {
  const declared = (Array.isArray(params) ? params : []).map((p) => {
    const name = typeof p === 'object' && p !== null ? (p as { name?: unknown }).name : undefined;
    return typeof name === 'string' ? name : '';
  });
  if (declared.length > MAX_SQL_PARAMETERS) return `SQL node declares ${declared.length} parameters; the limit is ${MAX_SQL_PARAMETERS}.`;
  const bad = declared.filter((name) => !SQL_PARAMETER_NAME.test(name));
  if (bad.length > 0) {
    return `SQL node declares parameter ${bad.length > 1 ? 'names' : 'name'} that cannot be bound: ${bad.map((n) => (n === '' ? '(empty)' : n)).join(', ')}. A name must match ${SQL_PARAMETER_NAME_TEXT}.`;
  }
  const repeated = [...new Set(declared.filter((name, i) => declared.indexOf(name) !== i))];
  if (repeated.length > 0) return `SQL node declares parameter ${repeated.map((n) => `"${n}"`).join(', ')} more than once.`;
  const used = usedSqlParameters(statement);
  const undeclared = used.filter((name) => !declared.includes(name));
  const unused = declared.filter((name) => !used.includes(name));
  if (undeclared.length === 0 && unused.length === 0) return undefined;
  const parts: string[] = [];
  if (undeclared.length > 0) parts.push(`used in the statement but not declared: ${undeclared.map((n) => `:${n}`).join(', ')}`);
  if (unused.length > 0) parts.push(`declared but absent from the statement: ${unused.join(', ')}`);
  return `SQL parameters do not match the statement — ${parts.join('; ')}.`;
}

/**
 * The hint for a PostgreSQL statement that puts a parameter inside square brackets (`ARRAY[:ids]`), where it is
 * not a parameter: the array is bound whole. Undefined for other drivers and statements.
 */
export function sqlArrayBindingHint(statement: string, driver: string): string | undefined {
  if (driver !== 'postgres') return undefined;
  const kept = blankSql(statement, { keepBrackets: true });
  for (const [, inside] of kept.matchAll(/\[([^\]]*)\]/g)) {
    const [name] = scanParameters(inside!);
    if (name !== undefined) return `Bind the array whole: = ANY(:${name})`;
  }
  return undefined;
}

/** Whether a statement may write: anything not proven a single read counts as a write. */
export function isSqlWrite(statement: unknown): boolean {
  if (typeof statement !== 'string') return true;
  const parts = blankSql(statement)
    .split(';')
    .filter((part) => part.trim() !== '');
  if (parts.length !== 1) return true;
  const words = (parts[0]!.match(/[A-Za-z_][A-Za-z0-9_$]*/g) ?? []).map((w) => w.toLowerCase());
  const first = words[0];
  if (first === undefined) return true;
  const rest = words.slice(1);
  if (READ_FIRST_WORDS.has(first)) return words.some((w) => SQL_WRITE_WORDS.has(w));
  if (first === 'with') return rest.some((w) => SQL_WRITE_WORDS.has(w)) || !rest.includes('select');
  return true;
}
