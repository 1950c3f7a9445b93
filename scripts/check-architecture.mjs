// Checks the dependency rules of ARCHITECTURE.md. The front-end rules are read from its layer table and its
// "Pure modules" paragraph, so the document stays the one statement of them; the host rules are the fixed
// ones of its host table. Every rule is a function over an in-memory map of path → text, so the test can
// build the smallest tree that breaks it.
import { readFileSync, readdirSync } from 'node:fs';
import { join, posix, relative, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import ts from 'typescript';

const UI_APP = 'ui/app/';
const TEST_FILE = /\.test\.ts$/;
// Barrels through which another row is reached: the public entry and its pure part.
const ENTRY_NAMES = ['index.ts', 'logic.ts'];
const ANGULAR = /^(@angular\/|primeng(\/|$))/;
// Browser-only globals; a file that declares a name of its own with one of these is left alone.
const DOM_GLOBALS = new Set(['window', 'document', 'navigator', 'localStorage', 'sessionStorage']);

// ---------------------------------------------------------------------------------------------------------
// The law: the layer table and the pure-modules paragraph of ARCHITECTURE.md.

/**
 * Reads the front-end rules from ARCHITECTURE.md: rows bottom to top, each with the rows it may import,
 * the name of the folder that holds test fakes, and the patterns and paths of pure modules.
 * Returns `{ rows, testingFolder, pure, errors }`; `errors` lists what in the document cannot be read.
 */
export function parseLaw(markdown) {
  const errors = [];
  const lines = markdown.split('\n');
  const header = lines.findIndex((line) => /^\|\s*row \(folder\)\s*\|\s*may import\s*\|/.test(line));
  const rows = [];
  let testingFolder = null;
  if (header < 0) errors.push('ARCHITECTURE.md has no front-end table "| row (folder) | may import |"');
  for (let i = header + 2; header >= 0 && i < lines.length && lines[i].startsWith('|'); i++) {
    const [folderCell, importCell] = lines[i]
      .split('|')
      .slice(1, 3)
      .map((cell) => cell.trim());
    const folder = /`ui\/app\/([^`]+)`/.exec(folderCell)?.[1]?.replace(/\/$/, '');
    if (!folder) {
      errors.push(`ARCHITECTURE.md: table row "${lines[i]}" names no ui/app folder`);
      continue;
    }
    const placeholder = /^<[^>]+>\/([^/]+)$/.exec(folder);
    if (placeholder) {
      testingFolder = placeholder[1];
      continue;
    }
    if (rows.some((row) => row.name === folder)) errors.push(`ARCHITECTURE.md: row ${folder} is in the table twice`);
    else rows.push({ name: folder, importText: importCell ?? '' });
  }
  for (const [index, row] of rows.entries()) {
    const below = rows.slice(0, index).map((r) => r.name);
    const text = row.importText
      .replace(/\([^)]*\)/g, '')
      .replace(/`/g, '')
      .trim();
    if (/^nothing\b/.test(text)) row.mayImport = new Set();
    else if (/^every row\b/.test(text)) row.mayImport = new Set(below);
    else {
      row.mayImport = new Set();
      for (const name of text
        .split(',')
        .map((part) => part.trim())
        .filter(Boolean)) {
        if (!rows.some((r) => r.name === name)) errors.push(`ARCHITECTURE.md: row ${row.name} may import "${name}", which is no row`);
        else if (!below.includes(name)) errors.push(`ARCHITECTURE.md: row ${row.name} may import ${name}, which is not below it`);
        else row.mayImport.add(name);
      }
    }
    delete row.importText;
  }
  const pure = { basenames: [], paths: [] };
  const start = lines.findIndex((line) => /^(\*\*)?Pure modules\b/.test(line));
  if (start < 0) errors.push('ARCHITECTURE.md has no "Pure modules" paragraph');
  else {
    let paragraph = '';
    for (let i = start; i < lines.length && lines[i].trim() !== ''; i++) paragraph += ` ${lines[i]}`;
    for (const [, token] of paragraph.matchAll(/`([^`]+)`/g)) {
      if (token.startsWith(UI_APP)) pure.paths.push(token);
      else if (/^[\w.*-]+\.ts$/.test(token)) pure.basenames.push(token);
    }
  }
  return { rows, testingFolder, pure, errors };
}

function globRegExp(glob) {
  const escaped = glob.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '[^/]*');
  return new RegExp(`^${escaped}$`);
}

// ---------------------------------------------------------------------------------------------------------
// Front end.

/**
 * The module references of one TypeScript file: static imports, export-from, dynamic import() and
 * `import('x')` types. `typeOnly` marks those erased at compile time (`import type`, `export type`, imports
 * whose every name is `type`), which load nothing at run time. `dom` lists browser globals the file uses.
 */
export function scanModule(path, text) {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const refs = [];
  const declared = new Set();
  const domUses = [];
  const lineOf = (node) => source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
  const add = (node, specifier, typeOnly) => {
    if (specifier && ts.isStringLiteralLike(specifier)) refs.push({ specifier: specifier.text, typeOnly, line: lineOf(node) });
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node)) {
      const clause = node.importClause;
      const named = clause?.namedBindings;
      const allNamesTypes =
        clause &&
        !clause.name &&
        named &&
        ts.isNamedImports(named) &&
        named.elements.length > 0 &&
        named.elements.every((e) => e.isTypeOnly);
      add(node, node.moduleSpecifier, Boolean(clause?.isTypeOnly || allNamesTypes));
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier) {
      const named = node.exportClause;
      const allNamesTypes = named && ts.isNamedExports(named) && named.elements.length > 0 && named.elements.every((e) => e.isTypeOnly);
      add(node, node.moduleSpecifier, Boolean(node.isTypeOnly || allNamesTypes));
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      add(node, node.arguments[0], false);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      add(node, node.argument.literal, true);
    }
    if ((ts.isVariableDeclaration(node) || ts.isParameter(node) || ts.isBindingElement(node)) && ts.isIdentifier(node.name)) {
      declared.add(node.name.text);
    } else if ((ts.isFunctionDeclaration(node) || ts.isClassDeclaration(node) || ts.isImportSpecifier(node)) && node.name) {
      declared.add(node.name.text);
    }
    if ((ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) && ts.isIdentifier(node.expression)) {
      if (DOM_GLOBALS.has(node.expression.text)) domUses.push({ name: node.expression.text, line: lineOf(node) });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { refs, dom: domUses.filter((use) => !declared.has(use.name)) };
}

function resolveSpecifier(from, specifier, files) {
  const base = posix.normalize(posix.join(posix.dirname(from), specifier));
  const candidates = base.endsWith('.ts') ? [base] : [`${base}.ts`, `${base}/index.ts`];
  return candidates.find((candidate) => files.has(candidate)) ?? null;
}

/**
 * The front-end rules over `files` (repo-relative path → text; only ui/app/**\/*.ts are looked at) and the
 * law from `parseLaw`. Returns problems `{ rule, file, line?, message }`.
 */
export function checkFrontEnd(files, law) {
  const problems = [];
  const paths = [...files.keys()].filter((path) => path.startsWith(UI_APP) && path.endsWith('.ts')).sort();
  const rowsByLength = [...law.rows].sort((a, b) => b.name.length - a.name.length);
  const rowOf = new Map();
  for (const path of paths) {
    const inner = path.slice(UI_APP.length);
    const row = rowsByLength.find((r) => inner.startsWith(`${r.name}/`));
    if (row) rowOf.set(path, row);
    else problems.push({ rule: 'row', file: path, message: 'belongs to no row of the layer table in ARCHITECTURE.md' });
  }
  const testingPattern = law.testingFolder ? new RegExp(`/${law.testingFolder}/`) : null;
  const isTesting = (path) => Boolean(testingPattern?.test(path.slice(UI_APP.length - 1)));
  const isTestSupport = (path) => TEST_FILE.test(path) || isTesting(path);
  const isEntry = (path) => ENTRY_NAMES.some((name) => path === `${UI_APP}${rowOf.get(path).name}/${name}`);

  const scans = new Map(paths.map((path) => [path, scanModule(path, files.get(path))]));
  // Every reference, resolved: `to` is a ui/app file, `external` a package name, or neither when the
  // reference leaves ui/app (such as a JSON file at the root).
  const edges = new Map();
  for (const path of paths) {
    const out = [];
    for (const ref of scans.get(path).refs) {
      const edge = { from: path, specifier: ref.specifier, line: ref.line, typeOnly: ref.typeOnly };
      if (!ref.specifier.startsWith('.')) edge.external = ref.specifier;
      else {
        edge.to = resolveSpecifier(path, ref.specifier, files);
        const target = posix.normalize(posix.join(posix.dirname(path), ref.specifier));
        if (!edge.to && target.startsWith(UI_APP)) {
          problems.push({ rule: 'unresolved', file: path, line: ref.line, message: `imports ${ref.specifier}, which is no file` });
        }
        if (edge.to && !rowOf.has(edge.to)) edge.to = null;
      }
      out.push(edge);
    }
    edges.set(path, out);
  }
  const inAppEdges = (path) => (rowOf.has(path) ? edges.get(path).filter((edge) => edge.to) : []);

  // Direct edges: which row, through which file, and who may use the test fakes.
  const layerAllowed = (edge) => {
    const from = rowOf.get(edge.from);
    const to = rowOf.get(edge.to);
    return from === to || from.mayImport.has(to.name);
  };
  for (const path of paths) {
    for (const edge of inAppEdges(path)) {
      const from = rowOf.get(path);
      const to = rowOf.get(edge.to);
      const at = { file: path, line: edge.line };
      if (isTesting(edge.to) && !isTestSupport(path)) {
        const barrel = ENTRY_NAMES.includes(posix.basename(path));
        const message = barrel
          ? `a production barrel re-exports test fakes (→ ${edge.to})`
          : `test fakes are for *.test.ts files and other ${law.testingFolder}/ folders only (→ ${edge.to})`;
        problems.push({ rule: 'testing', ...at, message });
      } else if (from === to || (isTestSupport(path) && isTesting(edge.to))) {
        continue;
      } else if (!isTestSupport(path) && !layerAllowed(edge)) {
        problems.push({ rule: 'layer', ...at, message: `${from.name} may not import ${to.name} (→ ${edge.to})` });
      } else if (!isEntry(edge.to)) {
        problems.push({
          rule: 'entry',
          ...at,
          message: `${to.name} is reached only through its ${ENTRY_NAMES.join(' or ')} (→ ${edge.to})`,
        });
      }
    }
  }

  const production = paths.filter((path) => rowOf.has(path) && !isTestSupport(path));
  const productionEdges = (path) => inAppEdges(path).filter((edge) => !isTestSupport(edge.to));
  problems.push(...rowCycles(production, productionEdges, rowOf, layerAllowed));
  problems.push(...smuggledReaches(law.rows, production, productionEdges, rowOf, layerAllowed));
  problems.push(...pureReaches(files, paths, law, edges, scans));
  return problems;
}

// Shortest path of files from `start` to any file for which `isGoal` holds, following `next(path)` edges.
function shortestPath(starts, next, isGoal) {
  const parent = new Map(starts.map((start) => [start, null]));
  const queue = [...starts];
  for (let i = 0; i < queue.length; i++) {
    const at = queue[i];
    for (const edge of next(at)) {
      if (parent.has(edge.to)) continue;
      parent.set(edge.to, edge);
      if (isGoal(edge.to)) {
        const path = [];
        for (let step = edge; step; step = parent.get(step.from)) path.unshift(step);
        return path;
      }
      queue.push(edge.to);
    }
  }
  return null;
}

function formatChain(chain) {
  return [chain[0].from, ...chain.map((edge) => edge.to ?? edge.external)].join(' → ');
}

// Tarjan's strongly connected components over nodes and a successor function.
function components(nodes, successors) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const result = [];
  let counter = 0;
  const connect = (node) => {
    index.set(node, counter);
    low.set(node, counter++);
    stack.push(node);
    onStack.add(node);
    for (const next of successors(node)) {
      if (!index.has(next)) {
        connect(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) low.set(node, Math.min(low.get(node), index.get(next)));
    }
    if (low.get(node) === index.get(node)) {
      const component = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        component.push(member);
      } while (member !== node);
      result.push(component);
    }
  };
  for (const node of nodes) if (!index.has(node)) connect(node);
  return result;
}

// The shortest cycle that starts with one of `edges`, following `next(node)` edges that stay inside `within`.
function shortestCycle(edges, next, within) {
  let best = null;
  for (const edge of edges) {
    const step = (node) => next(node).filter((e) => within.has(e.to));
    const back = edge.to === edge.from ? [] : shortestPath([edge.to], step, (node) => node === edge.from);
    if (back && (!best || back.length + 1 < best.length)) best = [edge, ...back];
  }
  return best;
}

/**
 * Rows that depend on each other, one report per set of such rows. The path shown is a file cycle when the
 * files themselves form one (the worst case: load order then depends on who is imported first), else one
 * file edge per step of the row cycle. Either starts at an upward edge, the one to remove.
 */
function rowCycles(production, productionEdges, rowOf, layerAllowed) {
  const problems = [];
  const rowEdges = new Map();
  for (const path of production) {
    for (const edge of productionEdges(path)) {
      const from = rowOf.get(edge.from).name;
      const to = rowOf.get(edge.to).name;
      if (from === to) continue;
      if (!rowEdges.has(from)) rowEdges.set(from, new Map());
      if (!rowEdges.get(from).has(to)) rowEdges.get(from).set(to, edge);
    }
  }
  const rowNext = (row) => [...(rowEdges.get(row)?.values() ?? [])].map((edge) => ({ from: row, to: rowOf.get(edge.to).name, edge }));
  const rowNames = [...new Set(production.map((path) => rowOf.get(path).name))];
  const rowComponents = components(rowNames, (row) => rowNext(row).map((step) => step.to)).filter((c) => c.length > 1);
  if (!rowComponents.length) return problems;
  const fileComponents = components(production, (path) => productionEdges(path).map((edge) => edge.to));
  for (const rows of rowComponents.map((c) => c.sort())) {
    const inRows = (path) => rows.includes(rowOf.get(path).name);
    const files = fileComponents.find((c) => c.length > 1 && c.every(inRows) && new Set(c.map((p) => rowOf.get(p))).size > 1);
    let at;
    let message;
    if (files) {
      const member = new Set(files);
      const upward = files.flatMap(productionEdges).filter((edge) => member.has(edge.to) && !layerAllowed(edge));
      const cycle = shortestCycle(upward, productionEdges, member);
      at = cycle[0];
      message = `import cycle across rows ${rows.join(', ')} (${files.length} files on cycles): ${formatChain(cycle)}`;
    } else {
      const upward = rows.flatMap(rowNext).filter((step) => rows.includes(step.to) && !layerAllowed(step.edge));
      const cycle = shortestCycle(upward, rowNext, new Set(rows));
      at = cycle[0].edge;
      const steps = cycle.map(({ from, to, edge }) => `${from} → ${to} (${edge.from}:${edge.line} → ${edge.to})`);
      message = `rows depend on each other: ${steps.join('; ')}`;
    }
    problems.push({ rule: 'cycle', file: at.from, line: at.line, message });
  }
  return problems;
}

/**
 * A chain of allowed edges that still ends in a row the starting row may not import (the table names each
 * row's reach in full, so a step through a middle row must not widen it).
 */
function smuggledReaches(rows, production, productionEdges, rowOf, layerAllowed) {
  const problems = [];
  for (const row of rows) {
    const starts = production.filter((path) => rowOf.get(path) === row);
    const next = (path) => productionEdges(path).filter(layerAllowed);
    const reported = new Set();
    let chain;
    const outOfReach = (path) => {
      const to = rowOf.get(path);
      return to !== row && !row.mayImport.has(to.name) && !reported.has(to.name);
    };
    while (starts.length && (chain = shortestPath(starts, next, outOfReach))) {
      const to = rowOf.get(chain.at(-1).to).name;
      reported.add(to);
      problems.push({
        rule: 'reach',
        file: chain[0].from,
        line: chain[0].line,
        message: `${row.name} reaches ${to}, which it may not import: ${formatChain(chain)}`,
      });
    }
  }
  return problems;
}

/**
 * Pure modules load no Angular and touch no browser global, themselves or through anything they import at
 * run time. Another pure module on the way is a boundary: it is checked on its own, so one fault is
 * reported once, where it is.
 */
function pureReaches(files, paths, law, edges, scans) {
  const problems = [];
  const pathPatterns = law.pure.paths.map((glob) => ({ glob, regExp: globRegExp(glob) }));
  for (const { glob, regExp } of pathPatterns) {
    if (![...files.keys()].some((path) => regExp.test(path))) {
      problems.push({ rule: 'pure', file: 'ARCHITECTURE.md', message: `the pure modules name ${glob}, which matches no file` });
    }
  }
  const basenames = law.pure.basenames.map(globRegExp);
  const isPure = (path) =>
    !TEST_FILE.test(path) && (basenames.some((r) => r.test(posix.basename(path))) || pathPatterns.some((p) => p.regExp.test(path)));
  const runtimeEdges = (path) => (edges.get(path) ?? []).filter((edge) => !edge.typeOnly && (edge.to || edge.external));
  const impure = (path) => scans.get(path)?.dom.length > 0;
  for (const pure of paths.filter(isPure)) {
    const next = (path) => (path !== pure && isPure(path) ? [] : runtimeEdges(path).filter((edge) => edge.to));
    const angularFrom = (path) => runtimeEdges(path).find((edge) => edge.external && ANGULAR.test(edge.external));
    const goal = (path) => !(path !== pure && isPure(path)) && (angularFrom(path) || impure(path));
    const chain = goal(pure) ? [] : shortestPath([pure], next, goal);
    if (!chain) continue;
    const last = chain.length ? chain.at(-1).to : pure;
    const angular = angularFrom(last);
    const dom = scans.get(last).dom[0];
    const through = chain.length ? `${formatChain(chain)}, which ` : '';
    const what = angular ? `imports ${angular.external}` : `uses ${dom.name} (line ${dom.line})`;
    problems.push({
      rule: 'pure',
      file: pure,
      line: chain[0]?.line ?? (angular ?? dom).line,
      message: `pure module reaches Angular or the DOM: ${through}${what}`,
    });
  }
  return problems;
}

// ---------------------------------------------------------------------------------------------------------
// Host.

const WINDOW_HEADERS = /^(gtk|gdk|webkit2|webkit|JavaScriptCore|jsc)\//;

/**
 * The host rules over `files` (repo-relative path → text; only src/**\/*.{h,cpp} are looked at): a command
 * family includes only itself and src/lib, never GTK or WebKit; src/lib includes no family. src/main, the
 * one place that assembles families, is left free.
 */
export function checkHost(files) {
  const problems = [];
  const sources = [...files.keys()].filter((path) => /^src\/.+\.(h|cpp)$/.test(path)).sort();
  const families = new Set(
    sources
      .map((path) => path.split('/'))
      .filter((parts) => parts.length > 2)
      .map((parts) => parts[1]),
  );
  for (const path of sources) {
    const family = path.split('/')[1];
    if (family === 'main') continue;
    const lines = files.get(path).split('\n');
    for (const [index, text] of lines.entries()) {
      const match = /^\s*#\s*include\s*([<"])([^>"]+)[>"]/.exec(text);
      if (!match) continue;
      const [, bracket, target] = match;
      const at = { file: path, line: index + 1 };
      // Quoted includes look beside the including file first, then in src/ (the one include root).
      const beside = posix.normalize(posix.join(posix.dirname(path), target));
      const fromRoot = posix.normalize(posix.join('src', target));
      const candidates = bracket === '"' ? [beside, fromRoot] : [fromRoot];
      const resolved = candidates.find((candidate) => files.has(candidate)) ?? (/^\.\.?\//.test(target) ? beside : fromRoot);
      const targetFamily = resolved.split('/')[0] === 'src' ? resolved.split('/')[1] : null;
      if (!families.has(targetFamily)) {
        if (family !== 'lib' && WINDOW_HEADERS.test(target))
          problems.push({ rule: 'host-window', ...at, message: `a command family must not include ${target}` });
        continue;
      }
      if (targetFamily === family) continue;
      if (family === 'lib') problems.push({ rule: 'host-family', ...at, message: `src/lib must not include ${target} (${resolved})` });
      else if (targetFamily !== 'lib')
        problems.push({ rule: 'host-family', ...at, message: `${family} must not include ${target} (${resolved}, another family)` });
    }
  }
  return problems;
}

// ---------------------------------------------------------------------------------------------------------
// The repository.

function readTree(root, folder, keep) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (keep.test(entry.name)) files.set(relative(root, path).split('\\').join('/'), readFileSync(path, 'utf8'));
    }
  };
  walk(join(root, folder));
  return files;
}

function main() {
  const root = resolve(import.meta.dirname, '..');
  const law = parseLaw(readFileSync(join(root, 'ARCHITECTURE.md'), 'utf8'));
  const problems = law.errors.map((message) => ({ rule: 'doc', file: 'ARCHITECTURE.md', message }));
  const front = readTree(root, 'ui/app', /\.ts$/);
  const host = readTree(root, 'src', /\.(h|cpp)$/);
  if (!law.errors.length) problems.push(...checkFrontEnd(front, law));
  problems.push(...checkHost(host));
  if (!problems.length) {
    console.log(`architecture rules hold (${front.size} front-end files, ${host.size} host files)`);
    return 0;
  }
  for (const problem of problems) {
    console.error(`${problem.file}${problem.line ? `:${problem.line}` : ''}: [${problem.rule}] ${problem.message}`);
  }
  const byRule = new Map();
  for (const problem of problems) byRule.set(problem.rule, (byRule.get(problem.rule) ?? 0) + 1);
  const summary = [...byRule].map(([rule, count]) => `${count} ${rule}`).join(', ');
  console.error(`Architecture rules broken: ${problems.length} problems (${summary}). The rules: ARCHITECTURE.md.`);
  return 1;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) process.exitCode = main();
