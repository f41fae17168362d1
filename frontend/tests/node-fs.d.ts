// The two file reads the command-table test needs; the package carries no
// Node typings, which would also leak Node's globals into the page's code.
declare module 'node:fs' {
  export function readFileSync(path: string, encoding: 'utf8'): string;
  export function readdirSync(path: string): string[];
}
