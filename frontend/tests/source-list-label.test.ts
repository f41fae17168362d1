// The label a source-list row shows is the one its addition will store.
import { describe, expect, it } from 'vitest';
import { addedLabel, type ReviewRow } from '../src/SourceListReview';

const row = (name: string | null, listing?: string): ReviewRow => ({
  source: { url: 'https://s.example/index.json', name, headers: {}, enabled: true },
  selected: true,
  preview:
    listing === undefined
      ? null
      : { name: listing, feedId: '', source: 'https://s.example/index.json', packageCount: 1, versionCount: 1, digest: 'd', insecure: false },
  error: '',
  added: false,
});

describe('source-list row label', () => {
  it.each([
    ['the list label over the listing name', row('Slowpoke again', 'Slowpoke Tools'), 'Slowpoke again'],
    ['the list label trimmed', row('  Slowpoke again ', 'Slowpoke Tools'), 'Slowpoke again'],
    ['the listing name for a blank label', row('   ', 'Slowpoke Tools'), 'Slowpoke Tools'],
    ['the listing name without a label', row(null, 'Slowpoke Tools'), 'Slowpoke Tools'],
    ['the address for a nameless listing', row(null, ' '), 'https://s.example/index.json'],
    ['the label before any check', row('Slowpoke again'), 'Slowpoke again'],
    ['a placeholder before any check', row(null), 'Repository'],
  ])('%s', (_, given, shown) => {
    expect(addedLabel(given)).toBe(shown);
  });
});
