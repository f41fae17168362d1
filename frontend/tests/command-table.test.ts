// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { COMMAND_ARGUMENT_KEYS } from '../src/types/commands';

// Reads the back end's command table from its sources: every
// `table["name"] = [](CommandCall& call) { ... }` registration and, inside the
// lambda's body, the keys it decodes with `.arg<T>("key")`, `.path_arg("key")`
// and `.arg_or<T>("key", fallback)` on any receiver, or hands to a helper as
// `helper(call, "key", ...)`. Comments are dropped first; string, character
// and raw string literals are skipped when matching braces.
//
// Not seen: a handler registered as a named function rather than a lambda,
// a key held in a variable or constant, a helper that takes the key anywhere
// but right after the call, and registrations made through macros.

/** Replaces comments with spaces and, in the second copy, the inside of literals too; offsets stay put. */
function scan(source: string): { code: string; masked: string } {
  let code = '';
  let masked = '';
  let i = 0;
  const keep = (text: string, hide: boolean) => {
    code += text;
    masked += hide ? text.replace(/[^\n]/g, ' ') : text;
  };
  while (i < source.length) {
    const rest = source.slice(i, i + 2);
    if (rest === '//' || rest === '/*') {
      const end = rest === '//' ? source.indexOf('\n', i) : source.indexOf('*/', i + 2) + 2;
      const stop = end <= 1 || end === -1 ? source.length : end;
      const blank = source.slice(i, stop).replace(/[^\n]/g, ' ');
      code += blank;
      masked += blank;
      i = stop;
      continue;
    }
    const raw = /^(?:u8|[uUL])?R"([^()\\\s]{0,16})\(/.exec(source.slice(i, i + 24));
    if (raw && !/\w/.test(source[i - 1] ?? '')) {
      const close = source.indexOf(`)${raw[1]}"`, i + raw[0].length);
      const stop = close === -1 ? source.length : close + raw[1].length + 2;
      keep(source.slice(i, i + raw[0].length), false);
      keep(source.slice(i + raw[0].length, stop - raw[1].length - 2), true);
      keep(source.slice(stop - raw[1].length - 2, stop), false);
      i = stop;
      continue;
    }
    const c = source[i];
    // A quote between two digits is a digit separator (1'000), not a literal.
    const separator = c === "'" && /[0-9a-fA-F]/.test(source[i - 1] ?? '') && /[0-9a-fA-F]/.test(source[i + 1] ?? '');
    if ((c === '"' || c === "'") && !separator) {
      let j = i + 1;
      while (j < source.length && source[j] !== c && source[j] !== '\n') j += source[j] === '\\' ? 2 : 1;
      keep(c, false);
      keep(source.slice(i + 1, j), true);
      keep(source.slice(j, j + 1), false);
      i = j + 1;
      continue;
    }
    keep(c, false);
    i += 1;
  }
  return { code, masked };
}

/** The end of the brace block opening at `open`, or the text's end. */
function blockEnd(masked: string, open: number): number {
  let depth = 0;
  for (let i = open; i < masked.length; i++) {
    if (masked[i] === '{') depth++;
    else if (masked[i] === '}' && --depth === 0) return i + 1;
  }
  return masked.length;
}

const REGISTRATION = /(?:\btable|\bcommand_table\s*\(\s*\))\s*\[\s*"([^"\\]+)"\s*\]\s*=/g;
const KEY_CALL = /(?:\.|->)\s*(?:template\s+)?(?:arg|path_arg|arg_or)\s*(?:<[^()"';{}]*>)?\s*\(\s*"([^"]*)"/dg;

/** The text of the first group's literal at every match, found on the masked copy so nothing inside a literal matches. */
function literalsAt(masked: string, code: string, pattern: RegExp): string[] {
  return [...masked.matchAll(pattern)].map((match) => code.slice(...match.indices![1]));
}

/** Command name → the argument keys its handler decodes. */
function commandTable(source: string): Map<string, Set<string>> {
  const { code, masked } = scan(source);
  const table = new Map<string, Set<string>>();
  for (const match of masked.matchAll(REGISTRATION)) {
    const name = code.slice(match.index, match.index + match[0].length).match(/"([^"\\]+)"/)![1];
    const start = match.index + match[0].length;
    // The lambda's body: from its first brace to the matching one; a handler
    // that is not a lambda ends at the first semicolon and decodes nothing seen here.
    const semicolon = masked.indexOf(';', start);
    const open = masked.indexOf('{', start);
    const keys = new Set<string>();
    if (open !== -1 && (semicolon === -1 || open < semicolon)) {
      const param = /\(\s*(?:quenlow::)?CommandCall\s*&\s*(\w+)\s*\)/.exec(masked.slice(start, open))?.[1] ?? 'call';
      const end = blockEnd(masked, open);
      const [body, bodyCode] = [masked.slice(open, end), code.slice(open, end)];
      for (const key of literalsAt(body, bodyCode, KEY_CALL)) keys.add(key);
      for (const key of literalsAt(body, bodyCode, new RegExp(`\\(\\s*${param}\\s*,\\s*"([^"]*)"`, 'dg'))) keys.add(key);
    }
    table.set(name, keys);
  }
  return table;
}

// src/main beside the front end: the dispatcher and one handler file per subsystem.
const MAIN = decodeURIComponent(new URL('../../src/main/', import.meta.url).pathname);
const SOURCES: Record<string, string> = Object.fromEntries(
  ['dispatcher.cpp', ...readdirSync(`${MAIN}commands`).filter((file) => file.endsWith('.cpp')).map((file) => `commands/${file}`)].map((file) => [
    file,
    readFileSync(`${MAIN}${file}`, 'utf8'),
  ]),
);

describe('reading the command table', () => {
  const cases: [string, string, Record<string, string[]>][] = [
    [
      'one key per call, on any receiver',
      'table["a_b"] = [](CommandCall& call) { auto x = call.arg<std::string>("id"); auto y = call.path_arg("path"); };',
      { a_b: ['id', 'path'] },
    ],
    [
      'nested templates, line breaks and an arg_or fallback',
      `table [ "launch" ] =
         [](CommandCall &c) {
           auto e = c.arg_or<std::optional<std::vector<std::string>>>(
               "editorId", std::nullopt);
           auto m = c.arg<std::map<std::string, int>>("headers");
         };`,
      { launch: ['editorId', 'headers'] },
    ],
    [
      'comments, strings and characters that look like code',
      `// table["ghost"] = [](CommandCall& call) { call.arg<int>("ghost"); };
       /* call.arg<int>("hidden") */
       table["real"] = [](CommandCall& call) {
         auto text = std::string("} table[\\"fake\\"] = { call.arg<int>(\\"inside\\"); ");
         char brace = '}';
         auto n = 1'000;
         auto raw = R"x(")}")x";
         auto id = call.arg<std::string>("id");  // call.arg<int>("trailing")
       };`,
      { real: ['id'] },
    ],
    [
      'a helper handed the call and its key; named arguments of other calls are not keys',
      `table["save"] = [](CommandCall& call) { preferences_command<Preferences>(call, "preferences", save); };
       table["log"] = [](CommandCall& call) { log(fmt::arg("name", 1)); other(call, kKey); };`,
      { save: ['preferences'], log: [] },
    ],
    [
      'registrations through the table function, and one after another',
      `command_table()["first"] = [](CommandCall& call) { call.arg<bool>("on"); };
       table["second"] = handler_elsewhere;
       table["third"] = [](CommandCall& call) { call.run([] { return answer_null(); }); };`,
      { first: ['on'], second: [], third: [] },
    ],
  ];
  it.each(cases)('%s', (_, source, expected) => {
    const table = commandTable(source);
    expect(Object.fromEntries([...table].map(([name, keys]) => [name, [...keys]]))).toEqual(expected);
  });
});

describe('the front end and the back end command table', () => {
  const backEnd = new Map<string, Set<string>>();
  const registered = Object.entries(SOURCES).map(([file, source]) => {
    const table = commandTable(source);
    for (const [name, keys] of table) backEnd.set(name, keys);
    return [file, table.size] as const;
  });

  it('finds registrations in every handler file', () => {
    const files = registered.filter(([file]) => file.startsWith('commands/'));
    expect(files.length).toBeGreaterThan(0);
    expect(files.filter(([, count]) => count === 0).map(([file]) => file)).toEqual([]);
  });

  it('agree on every command the front end calls and on its argument keys', () => {
    const problems: string[] = [];
    for (const [name, listed] of Object.entries(COMMAND_ARGUMENT_KEYS)) {
      const decoded = backEnd.get(name);
      if (!decoded) {
        problems.push(`${name}: called by the front end, not registered by the back end`);
        continue;
      }
      const sent = new Set<string>(listed);
      for (const key of sent) if (!decoded.has(key)) problems.push(`${name}: the front end sends "${key}", the back end does not read it`);
      for (const key of decoded) if (!sent.has(key)) problems.push(`${name}: the back end reads "${key}", the front end does not send it`);
    }
    expect(problems).toEqual([]);
  });
});
