import { describe, expect, it } from 'vitest';
import { sizeText } from '../src/size';

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    // A small checkpoint reads in KB on every page, never "0.0 MB".
    [1126, '1.1 KB'],
    [104858, '102.4 KB'],
    [1048575, '1.0 MB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3 + 1024 ** 3 / 4, '3.3 GB'],
    [5 * 1024 ** 4, '5.0 TB'],
  ])('writes %i bytes as %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));
});
