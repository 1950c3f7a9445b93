import { describe, expect, it } from 'vitest';
import { blankSql, isSqlWrite, sqlArrayBindingHint, sqlDeclarationProblem, sqlStatementProblem, usedSqlParameters } from './sql-lint';

describe('SQL parameters in use', () => {
  it.each([
    ["SELECT ':x' AS a", []],
    ['SELECT a::text FROM t WHERE id = :id', ['id']],
    ['select * from t -- :skip\nwhere a = :a', ['a']],
    ['select /* :c /* nested :d */ still :e */ :f', ['f']],
    ['select "col:x", `b:y`, [c:z] from t where a = :a and b = :a', ['a']],
    ["select 'it''s :not' , :yes", ['yes']],
    ['select [a]]:b] , :c', ['c']],
    ['select x:y, $1:z, :9, :_ok, :b$', ['_ok', 'b$']],
  ])('%s uses %j', (statement, names) => expect(usedSqlParameters(statement)).toEqual(names));

  it('blanks to a copy of the same length that keeps line breaks', () => {
    const statement = "select 'a\nb' -- c\n, 1";
    const blanked = blankSql(statement);
    expect(blanked).toHaveLength(statement.length);
    expect(blanked.split('\n')).toHaveLength(3);
    expect(blanked).toBe('select   \n       \n, 1');
  });
});

describe('SQL write classification', () => {
  it.each([
    ['select 1', false],
    ['  SHOW tables', false],
    ['describe t', false],
    ['with x as (select 1) select * from x', false],
    ["select 'drop table t'", false],
    ['select 1; drop table t', true],
    ['select 1;', false],
    ['with x as (delete from t returning *) select * from x', true],
    ['with x as (values (1)) table x', true],
    ['explain select 1', true],
    ['select 1 into t', true],
    ['select * from t for update', true],
    ['insert into t values (1)', true],
    ['', true],
    ['-- only a comment', true],
    [';;', true],
  ])('%j is a write: %s', (statement, write) => expect(isSqlWrite(statement)).toBe(write));

  it('counts anything that is not a text as a write', () => expect(isSqlWrite(undefined)).toBe(true));
});

describe('SQL statement check', () => {
  const long = `select ${'x, '.repeat(60)}{{payload}}`;
  it.each([
    ['missing', undefined, 'SQL statement is empty. Write a parameterised statement using :name parameters.'],
    ['blank', '  \n ', 'SQL statement is empty. Write a parameterised statement using :name parameters.'],
    ['too long', `select ${'1'.repeat(19_994)}`, 'SQL statement is 20001 characters; the limit is 20000.'],
    [
      'a template token, preview collapsed and cut',
      long,
      `SQL statement contains a {{ template token, which would concatenate payload text into SQL. Use a :name parameter instead. Statement: "${long.replace(/\s+/g, ' ').slice(0, 120)}…"`,
    ],
    [
      'one name that cannot be bound',
      `select :${'a'.repeat(65)}`,
      `SQL statement uses parameter name that cannot be bound: :${'a'.repeat(65)}. A name must match ^[A-Za-z_][A-Za-z0-9_]{0,63}$.`,
    ],
    [
      'several',
      'select :a$, :é',
      'SQL statement uses parameter names that cannot be bound: :a$, :é. A name must match ^[A-Za-z_][A-Za-z0-9_]{0,63}$.',
    ],
    ['a good statement', 'select :id', undefined],
  ])('%s', (_label, statement, problem) => expect(sqlStatementProblem(statement)).toBe(problem));
});

describe('SQL declaration check', () => {
  const p = (...names: string[]) => names.map((name) => ({ name, expression: '1' }));
  it.each([
    ['more than 64', 'select 1', p(...Array.from({ length: 65 }, (_, i) => `p${i}`)), 'SQL node declares 65 parameters; the limit is 64.'],
    [
      'bad and empty names',
      'select 1',
      p('ok', '9x', ''),
      'SQL node declares parameter names that cannot be bound: 9x, (empty). A name must match ^[A-Za-z_][A-Za-z0-9_]{0,63}$.',
    ],
    ['a name declared twice', 'select :id', p('id', 'id'), 'SQL node declares parameter "id" more than once.'],
    [
      'both directions of a mismatch',
      'select :a, :b',
      p('b', 'c'),
      'SQL parameters do not match the statement — used in the statement but not declared: :a; declared but absent from the statement: c.',
    ],
    ['a match', 'select :a where x = :a', p('a'), undefined],
    ['no declarations and no parameters', 'select 1', undefined, undefined],
  ])('%s', (_label, statement, params, problem) => expect(sqlDeclarationProblem(statement, params)).toBe(problem));

  it.each([
    ['select * from t where id = ANY(ARRAY[:ids])', 'postgres', 'Bind the array whole: = ANY(:ids)'],
    ["select * from t where id = ANY(ARRAY[':ids'])", 'postgres', undefined],
    ['select [:ids] from t', 'mssql', undefined],
    ['select * from t where id = ANY(:ids)', 'postgres', undefined],
  ])('the bracket hint for %s on %s', (statement, driver, hint) => expect(sqlArrayBindingHint(statement, driver)).toBe(hint));
});
