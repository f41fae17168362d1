// Small text helpers of the Settings page.

/** "1 file", "2 files". */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** Byte sizes as the cache panel writes them: B, then KiB and MiB with one decimal, GiB with two. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KiB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MiB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GiB`;
}

/** The launch-argument list from the text area: its non-empty lines, in order. */
export function argumentLines(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.length > 0);
}
