// Checks the dependency rules of ARCHITECTURE.md: host families include only src/lib (never GTK or
// WebKit, never another family); front-end features import each other only through index.ts, and pure
// modules import no Angular.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, dirname, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const problems = [];

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (name === 'node_modules' || name.startsWith('.')) continue;
    if (statSync(path).isDirectory()) walk(path, out);
    else out.push(path);
  }
  return out;
}

// Host.
for (const file of walk(join(root, 'src'))) {
  if (!/\.(cpp|h)$/.test(file)) continue;
  const rel = relative(join(root, 'src'), file);
  const family = rel.split('/')[0];
  const text = readFileSync(file, 'utf8');
  for (const match of text.matchAll(/^#include [<"]([^>"]+)[>"]/gm)) {
    const target = match[1];
    if (family !== 'lib' && family !== 'main' && /^(gtk|webkit2|gdk|JavaScriptCore)\//.test(target)) {
      problems.push(`${rel}: a command family must not include ${target}`);
    }
    const targetFamily = target.includes('/') ? target.split('/')[0] : null;
    const families = readdirSync(join(root, 'src'));
    if (targetFamily && families.includes(targetFamily) && targetFamily !== family) {
      if (family === 'main') continue;
      if (targetFamily !== 'lib') problems.push(`${rel}: ${family} must not include ${target} (another family)`);
    }
    if (family === 'lib' && targetFamily && families.includes(targetFamily) && targetFamily !== 'lib') {
      problems.push(`${rel}: src/lib must not include ${target}`);
    }
  }
}

// Front end.
const uiApp = join(root, 'ui', 'app');
let files = [];
try {
  files = walk(uiApp).filter((f) => f.endsWith('.ts'));
} catch {
  files = [];
}
for (const file of files) {
  const rel = relative(uiApp, file);
  const feature = rel.split('/')[0];
  const text = readFileSync(file, 'utf8');
  const isPure = /\.logic\.ts$/.test(file);
  for (const match of text.matchAll(/(?:^|\n)\s*(?:import|export)[^'"]*?from\s+['"]([^'"]+)['"]/g)) {
    const spec = match[1];
    if (isPure && /^@angular\//.test(spec)) problems.push(`ui/app/${rel}: a pure module must not import ${spec}`);
    if (!spec.startsWith('.')) continue;
    const target = relative(uiApp, resolve(dirname(file), spec));
    if (target.startsWith('..')) continue;
    const targetFeature = target.split('/')[0];
    if (targetFeature === feature) continue;
    const inner = target.split('/').slice(1).join('/');
    // index.ts is a feature's public entry; logic.ts its pure part for other pure modules.
    const viaIndex = ['', 'index', 'index.ts', 'logic', 'logic.ts', 'telemetry', 'telemetry/index', 'telemetry/index.ts'].includes(inner);
    const testing = /\/testing(\/|$)/.test(target) && (/\.test\.ts$/.test(file) || /(^|\/)testing\//.test(rel));
    if (!viaIndex && !testing) {
      problems.push(`ui/app/${rel}: imports ${spec}; another feature is reached only through its index.ts`);
    }
  }
}

if (problems.length) {
  console.error(`Architecture rules broken (${problems.length}):`);
  for (const problem of problems) console.error(`  ${problem}`);
  process.exit(1);
}
console.log('architecture rules hold');
