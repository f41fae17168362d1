// Small text helpers of the Settings page.

/** "1 file", "2 files". */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** The launch-argument list from the text area: its non-empty lines, in order. */
export function argumentLines(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.length > 0);
}
