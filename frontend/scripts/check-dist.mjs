// The desktop shell embeds exactly these seven files; fail the build if the
// output drifts from them (an extra chunk, a hashed name, an inline script).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const expected = [
  'assets/Dispatch--_CqAb9N.js',
  'assets/Settings-Bw-99a8j.js',
  'assets/Vault-D5Podo7F.js',
  'assets/api-m8cL3LcM.js',
  'assets/index-BuSdL0AN.js',
  'assets/index-yXecEFn4.css',
  'index.html',
];

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path).split('\\').join('/')];
  });
}

const problems = [];
const found = walk(dist).sort();
if (JSON.stringify(found) !== JSON.stringify([...expected].sort())) {
  problems.push(`dist holds ${JSON.stringify(found)}, expected ${JSON.stringify(expected)}`);
}
const html = readFileSync(join(dist, 'index.html'), 'utf8');
for (const script of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)) {
  if (!/\bsrc=/.test(script[0]) || script[1].trim() !== '') problems.push('index.html has an inline script');
}
for (const need of ['/assets/index-BuSdL0AN.js', '/assets/index-yXecEFn4.css', 'id="root"']) {
  if (!html.includes(need)) problems.push(`index.html does not refer to ${need}`);
}
// Nothing may be fetched from outside: no remote addresses in the page's
// links or the style sheet's url()/@import (texts inside scripts are not loads).
if (/(?:src|href)\s*=\s*["']?(?:https?:)?\/\//i.test(html)) problems.push('index.html loads a remote address');
// Only what the first page runs is fetched at start, and nothing is preloaded
// that WebKit would not use.
if (/rel\s*=\s*["']?(?:module)?preload/i.test(html)) problems.push('index.html preloads a file');
const css = readFileSync(join(dist, 'assets/index-yXecEFn4.css'), 'utf8');
if (/url\(\s*["']?(?:https?:)?\/\//i.test(css) || /@import/i.test(css)) problems.push('the style sheet loads a remote address');
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`dist: ${found.length} files as embedded`);
