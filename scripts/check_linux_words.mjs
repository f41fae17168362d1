// Quenlow runs on a Linux desktop, so no text it shows may send the user to a
// Windows service. Checks every string literal of the built page bundle
// (frontend/dist) and of the back end (src/**/*.cpp, *.hpp, where the
// message texts live). Windows may be named only where a text explains a
// portability rule (a name that would not work there).
//   node scripts/check_linux_words.mjs [repository]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const FORBIDDEN = [
  [/recycle bin/i, 'the Recycle Bin'],
  [/\bExplorer\b/, 'Explorer'],
  [/default apps/i, 'Default Apps'],
  [/taskbar/i, 'the taskbar'],
  [/unity\.exe/i, 'Unity.exe'],
  [/drive-letter|drive letter/i, 'drive letters'],
  [/(^|[^A-Za-z])[A-Z]:\\/, 'a drive-letter path'],
  [/\bWindows\b/, 'Windows'],
];
// Sentences that name Windows to explain why a name or path is refused.
const PORTABILITY = [/collide on Windows/, /would collide on Windows/, /also opens on Windows/];

/** String literals of C or C++ source, adjacent ones joined, comments skipped. */
export function cppLiterals(text) {
  const found = [];
  let i = 0;
  let pending = null; // the literal being joined with its neighbours
  const flush = () => {
    if (pending !== null) found.push(pending);
    pending = null;
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      i = text.indexOf('\n', i);
      if (i < 0) break;
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
      continue;
    }
    if (c === "'") {
      // A character literal, or a digit separator (1'000): skip either.
      const close = text.indexOf("'", i + 1);
      i = close > i && close - i <= 4 ? close + 1 : i + 1;
      continue;
    }
    const raw = /^(?:u8|u|U|L)?R"([^(\s]{0,16})\(/.exec(text.slice(i, i + 24));
    if (raw && (i === 0 || !/[A-Za-z0-9_]/.test(text[i - 1]))) {
      const close = `)${raw[1]}"`;
      const start = i + raw[0].length;
      const end = text.indexOf(close, start);
      pending = (pending ?? '') + text.slice(start, end);
      i = end + close.length;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      let value = '';
      while (j < text.length && text[j] !== '"') {
        if (text[j] === '\\') {
          value += text.slice(j, j + 2);
          j += 2;
        } else value += text[j++];
      }
      pending = (pending ?? '') + value.replace(/\\\\/g, '\\');
      i = j + 1;
      continue;
    }
    if (!/\s/.test(c)) flush();
    i++;
  }
  flush();
  return found;
}

/** String and template literals of a built JavaScript file. */
export function jsLiterals(text) {
  const found = [];
  const pattern = /"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|`((?:[^`\\]|\\.)*)`/g;
  for (const match of text.matchAll(pattern)) {
    const value = match[1] ?? match[2] ?? match[3] ?? '';
    found.push(value.replace(/\\\\/g, '\\').replace(/\\u([0-9a-fA-F]{4})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))));
  }
  return found;
}

/** What is wrong with one text, or null. */
export function windowsWording(text) {
  for (const [pattern, name] of FORBIDDEN) {
    if (!pattern.test(text)) continue;
    if (name === 'Windows' && PORTABILITY.some((allowed) => allowed.test(text))) continue;
    return name;
  }
  return null;
}

function walk(dir, keep) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return walk(path, keep);
    return keep(name) ? [path] : [];
  });
}

function main() {
  const root = process.argv[2] ?? fileURLToPath(new URL('..', import.meta.url));
  const dist = join(root, 'frontend', 'dist');
  const problems = [];
  if (!existsSync(dist)) problems.push(`${dist} is missing: build the front end first`);
  const files = [
    ...(existsSync(dist) ? walk(dist, (name) => name.endsWith('.js') || name.endsWith('.html')).map((path) => [path, jsLiterals]) : []),
    ...walk(join(root, 'src'), (name) => /\.(cpp|hpp)$/.test(name)).map((path) => [path, cppLiterals]),
  ];
  for (const [path, literals] of files) {
    for (const text of literals(readFileSync(path, 'utf8'))) {
      const fault = windowsWording(text);
      if (fault) problems.push(`${relative(root, path)}: names ${fault}: ${JSON.stringify(text.slice(0, 160))}`);
    }
  }
  if (problems.length > 0) {
    console.error(problems.join('\n'));
    process.exit(1);
  }
  console.log(`${files.length} files: no text names a Windows service`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
