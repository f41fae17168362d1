// The one way every page writes a byte size, so the same file never reads
// "0.0 MB" on one page and "1.1 KB" on another.

const UNITS = ['KB', 'MB', 'GB', 'TB'];

/** Bytes under 1 KB; else KB, MB, GB or TB (of 1,024) with one decimal, in the largest unit that stays under 1,024. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  // Rounded as shown: 1,048,575 bytes is "1.0 MB", not "1024.0 KB".
  while (unit < UNITS.length - 1 && Math.round(value * 10) / 10 >= 1024) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}
