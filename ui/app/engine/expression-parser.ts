import { EXPRESSION_LIMITS, ExpressionError } from './expression-errors';

export type Node =
  | { kind: 'literal'; value: unknown }
  | { kind: 'root' }
  | { kind: 'text' }
  | { kind: 'vars' }
  | { kind: 'item' }
  | { kind: 'index' }
  | { kind: 'field'; object: Node; name: string }
  | { kind: 'indexed'; object: Node; index: Node }
  | { kind: 'unary'; op: '!' | '-'; operand: Node }
  | { kind: 'binary'; op: string; left: Node; right: Node }
  | { kind: 'logical'; op: '&&' | '||'; left: Node; right: Node }
  | { kind: 'conditional'; test: Node; then: Node; otherwise: Node }
  | { kind: 'array'; items: Node[] }
  | { kind: 'object'; entries: [string, Node][] }
  | { kind: 'call'; name: string; args: Node[] };

type Token =
  | { type: 'ident'; text: string; pos: number }
  | { type: 'number'; text: string; value: number; pos: number }
  | { type: 'string'; raw: string; value: string; pos: number }
  | { type: 'punct'; text: string; pos: number }
  | { type: 'end'; pos: number };

const PUNCTUATION = [
  '==',
  '!=',
  '<=',
  '>=',
  '&&',
  '||',
  '?',
  ':',
  '.',
  ',',
  '(',
  ')',
  '[',
  ']',
  '{',
  '}',
  '+',
  '-',
  '*',
  '/',
  '%',
  '<',
  '>',
  '!',
];
const WHITESPACE = new Set([' ', '\t', '\n', '\r', '\f', '\v']);
const SIMPLE_ESCAPES: Record<string, string> = { '\\': '\\', '/': '/', "'": "'", '"': '"', n: '\n', r: '\r', t: '\t', b: '\b', f: '\f' };
const RESERVED_VALUES = new Set(['true', 'false', 'null', 'item', 'index', '$', '$text', 'vars']);
const WORD_OPERATORS = new Set(['in', 'and', 'or', 'not']);

function isIdentStart(c: string): boolean {
  return /[A-Za-z_$]/.test(c);
}
function isIdentPart(c: string): boolean {
  return /[A-Za-z0-9_$]/.test(c);
}
function isDigit(c: string | undefined): boolean {
  return c !== undefined && c >= '0' && c <= '9';
}

function tokenize(source: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  const fail = (message: string, pos: number): never => {
    throw new ExpressionError(message, source, pos);
  };
  while (i < source.length) {
    const c = source[i]!;
    if (WHITESPACE.has(c)) {
      i++;
      continue;
    }
    const start = i;
    if (isIdentStart(c)) {
      while (i < source.length && isIdentPart(source[i]!)) i++;
      tokens.push({ type: 'ident', text: source.slice(start, i), pos: start });
      continue;
    }
    if (isDigit(c)) {
      while (isDigit(source[i])) i++;
      if (source[i] === '.' && isDigit(source[i + 1])) {
        i++;
        while (isDigit(source[i])) i++;
      }
      if (source[i] === 'e' || source[i] === 'E') {
        let j = i + 1;
        if (source[j] === '+' || source[j] === '-') j++;
        if (isDigit(source[j])) {
          i = j;
          while (isDigit(source[i])) i++;
        }
      }
      const text = source.slice(start, i);
      const value = Number(text);
      if (!Number.isFinite(value)) fail(`Number literal '${text}' is out of range`, start);
      tokens.push({ type: 'number', text, value, pos: start });
      continue;
    }
    if (c === '"' || c === "'") {
      i++;
      let value = '';
      let closed = false;
      while (i < source.length) {
        const ch = source[i]!;
        if (ch === c) {
          closed = true;
          i++;
          break;
        }
        if (ch === '\\') {
          const next = source[i + 1];
          if (next === undefined) break;
          if (next === 'u') {
            const hex = source.slice(i + 2, i + 6);
            if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail(`Invalid unicode escape '\\u${hex}'`, i);
            value += String.fromCharCode(parseInt(hex, 16));
            i += 6;
            continue;
          }
          const simple = SIMPLE_ESCAPES[next];
          if (simple === undefined) fail(`Invalid escape sequence '\\${next}'`, i);
          value += simple;
          i += 2;
          continue;
        }
        value += ch;
        i++;
      }
      if (!closed) fail('Unterminated string literal', start);
      tokens.push({ type: 'string', raw: source.slice(start, i), value, pos: start });
      continue;
    }
    const punct = PUNCTUATION.find((p) => source.startsWith(p, i));
    if (punct) {
      tokens.push({ type: 'punct', text: punct, pos: start });
      i += punct.length;
      continue;
    }
    fail(`Unexpected character '${c}'${c === '=' ? " (use '==' to compare)" : ''}`, start);
  }
  tokens.push({ type: 'end', pos: source.length });
  return tokens;
}

function describe(token: Token): string {
  switch (token.type) {
    case 'end':
      return 'end of expression';
    case 'string':
      return `string ${token.raw}`;
    case 'number':
      return `number ${token.text}`;
    default:
      return `'${token.text}'`;
  }
}

/** The function table's arity rules, checked at compile time. */
export interface ArityTable {
  arity(name: string): { min: number; max: number } | undefined;
}

export function parse(source: string, functions: ArityTable): Node {
  const tokens = tokenize(source);
  let at = 0;
  let depth = 0;
  const peek = (): Token => tokens[at]!;
  const next = (): Token => tokens[at++]!;
  const fail = (message: string, token: Token = peek()): never => {
    if (token.type === 'end' && message.startsWith('Unexpected ')) message = 'Unexpected end of expression';
    throw new ExpressionError(message, source, token.pos);
  };
  const isPunct = (text: string, token: Token = peek()) => token.type === 'punct' && token.text === text;
  const isWord = (text: string, token: Token = peek()) => token.type === 'ident' && token.text === text;
  const expect = (text: string): void => {
    const token = next();
    if (!(token.type === 'punct' && token.text === text)) {
      fail(`Expected '${text}' but found ${describe(token)}`, token);
    }
  };
  const nested = <T>(body: () => T): T => {
    depth++;
    if (depth > EXPRESSION_LIMITS.maxParseDepth) {
      fail(`Expression nesting exceeds the maximum depth of ${EXPRESSION_LIMITS.maxParseDepth}`);
    }
    try {
      return body();
    } finally {
      depth--;
    }
  };

  const conditional = (): Node => {
    const test = or();
    if (!isPunct('?')) return test;
    next();
    const then = nested(conditional);
    expect(':');
    const otherwise = nested(conditional);
    return { kind: 'conditional', test, then, otherwise };
  };
  const or = (): Node => {
    let left = and();
    while (isPunct('||') || isWord('or')) {
      next();
      left = { kind: 'logical', op: '||', left, right: and() };
    }
    return left;
  };
  const and = (): Node => {
    let left = equality();
    while (isPunct('&&') || isWord('and')) {
      next();
      left = { kind: 'logical', op: '&&', left, right: equality() };
    }
    return left;
  };
  const equality = (): Node => {
    let left = comparison();
    while (isPunct('==') || isPunct('!=')) {
      const op = (next() as { text: string }).text;
      left = { kind: 'binary', op, left, right: comparison() };
    }
    return left;
  };
  const comparison = (): Node => {
    let left = additive();
    while (isPunct('<=') || isPunct('>=') || isPunct('<') || isPunct('>') || isWord('in')) {
      const op = (next() as { text: string }).text;
      left = { kind: 'binary', op, left, right: additive() };
    }
    return left;
  };
  const additive = (): Node => {
    let left = multiplicative();
    while (isPunct('+') || isPunct('-')) {
      const op = (next() as { text: string }).text;
      left = { kind: 'binary', op, left, right: multiplicative() };
    }
    return left;
  };
  const multiplicative = (): Node => {
    let left = unary();
    while (isPunct('*') || isPunct('/') || isPunct('%')) {
      const op = (next() as { text: string }).text;
      left = { kind: 'binary', op, left, right: unary() };
    }
    return left;
  };
  const unary = (): Node => {
    if (isPunct('!') || isWord('not')) {
      next();
      return { kind: 'unary', op: '!', operand: nested(unary) };
    }
    if (isPunct('-')) {
      next();
      return { kind: 'unary', op: '-', operand: nested(unary) };
    }
    return postfix();
  };
  const postfix = (): Node => {
    let node = primary();
    while (true) {
      if (isPunct('.')) {
        next();
        const token = next();
        if (token.type === 'ident') node = { kind: 'field', object: node, name: token.text };
        else if (token.type === 'number' && /^\d+$/.test(token.text)) node = { kind: 'field', object: node, name: token.text };
        else fail(`Expected a field name after '.' but found ${describe(token)}`, token);
        continue;
      }
      if (isPunct('[')) {
        next();
        const index = nested(conditional);
        expect(']');
        node = { kind: 'indexed', object: node, index };
        continue;
      }
      return node;
    }
  };
  const primary = (): Node => {
    const token = next();
    switch (token.type) {
      case 'number':
        return { kind: 'literal', value: token.value };
      case 'string':
        return { kind: 'literal', value: token.value };
      case 'ident':
        return identifier(token);
      case 'punct':
        if (token.text === '(') {
          const inner = nested(conditional);
          expect(')');
          return inner;
        }
        if (token.text === '[') {
          return nested(() => {
            const items: Node[] = [];
            if (!isPunct(']')) {
              do items.push(conditional());
              while (isPunct(',') && next());
            }
            expect(']');
            return { kind: 'array', items } as Node;
          });
        }
        if (token.text === '{') {
          return nested(() => {
            const entries: [string, Node][] = [];
            if (!isPunct('}')) {
              do {
                const key = next();
                if (key.type !== 'string') fail(`Expected a quoted object key but found ${describe(key)}`, key);
                expect(':');
                entries.push([(key as { value: string }).value, conditional()]);
              } while (isPunct(',') && next());
            }
            expect('}');
            return { kind: 'object', entries } as Node;
          });
        }
        return fail(`Unexpected ${describe(token)}`, token);
      case 'end':
        return fail('Unexpected end of expression', token);
    }
  };
  const identifier = (token: Token & { type: 'ident' }): Node => {
    const name = token.text;
    if (isPunct('(')) {
      if (RESERVED_VALUES.has(name)) fail(`'${name}' cannot be called as a function`, token);
      const rule = functions.arity(name);
      if (!rule) fail(`Unknown function '${name}'`, token);
      next();
      const args: Node[] = [];
      if (!isPunct(')')) {
        do args.push(conditional());
        while (isPunct(',') && next());
      }
      expect(')');
      const { min, max } = rule!;
      if (args.length < min || args.length > max) {
        if (max === Infinity) fail(`${name}() expects at least ${min} argument${min === 1 ? '' : 's'}, received ${args.length}`, token);
        fail(`${name}() expects ${min} argument${min === 1 ? '' : 's'}, received ${args.length}`, token);
      }
      return { kind: 'call', name, args };
    }
    switch (name) {
      case 'true':
        return { kind: 'literal', value: true };
      case 'false':
        return { kind: 'literal', value: false };
      case 'null':
        return { kind: 'literal', value: null };
      case 'item':
        return { kind: 'item' };
      case 'index':
        return { kind: 'index' };
      case '$':
        return { kind: 'root' };
      case '$text':
        return { kind: 'text' };
      case 'vars':
        return { kind: 'vars' };
    }
    if (WORD_OPERATORS.has(name)) fail(`Unexpected operator '${name}'`, token);
    if (name.includes('$')) fail(`Unknown identifier '${name}'`, token);
    return { kind: 'field', object: { kind: 'root' }, name };
  };

  const tree = conditional();
  const rest = peek();
  if (rest.type !== 'end') fail(`Unexpected ${describe(rest)}`, rest);
  return tree;
}

/** Root paths an expression reads, up to the first computed index, in order of first appearance. */
export function collectReferences(tree: Node): string[] {
  const found: string[] = [];
  const seen = new Set<string>();
  // A path stops growing at its first computed index.
  const pathOf = (node: Node): { parts: string[]; closed: boolean } | null => {
    if (node.kind === 'root') return { parts: [], closed: false };
    if (node.kind === 'field') {
      const base = pathOf(node.object);
      if (base === null) return null;
      return base.closed ? base : { parts: [...base.parts, node.name], closed: false };
    }
    if (node.kind === 'indexed') {
      const base = pathOf(node.object);
      if (base === null || base.closed) return base;
      const index = node.index;
      if (index.kind === 'literal' && (typeof index.value === 'number' || typeof index.value === 'string')) {
        return { parts: [...base.parts, String(index.value)], closed: false };
      }
      return { parts: base.parts, closed: true };
    }
    return null;
  };
  const visit = (node: Node, inPath: boolean): void => {
    const path = pathOf(node);
    if (path !== null && !inPath) {
      const text = path.parts.join('.');
      if (text !== '' && !seen.has(text)) {
        seen.add(text);
        found.push(text);
      }
    }
    switch (node.kind) {
      case 'field':
        visit(node.object, path !== null);
        break;
      case 'indexed':
        visit(node.object, path !== null);
        visit(node.index, false);
        break;
      case 'unary':
        visit(node.operand, false);
        break;
      case 'binary':
      case 'logical':
        visit(node.left, false);
        visit(node.right, false);
        break;
      case 'conditional':
        visit(node.test, false);
        visit(node.then, false);
        visit(node.otherwise, false);
        break;
      case 'array':
        node.items.forEach((item) => visit(item, false));
        break;
      case 'object':
        node.entries.forEach(([, value]) => visit(value, false));
        break;
      case 'call':
        node.args.forEach((arg) => visit(arg, false));
        break;
      default:
        break;
    }
  };
  visit(tree, false);
  return found;
}
