// Kept in a file of its own: it watches what loading the page's modules does.
import { expect, it, vi } from 'vitest';
import { workspace } from './support';

it('loads the collation data only once two names must be compared', async () => {
  const built = vi.spyOn(Intl, 'Collator');
  await import('../src/App'); // every module the first render needs
  const { shownProjects } = await import('../src/projectList');
  expect(built).not.toHaveBeenCalled();

  const recent = { view: 'grid' as const, sort: 'recent' as const, pinsFirst: true };
  const dated = (id: string, at: string) => ({ ...workspace(id, id), addedAt: at });
  const ordered = shownProjects([dated('a', '2026-01-01T00:00:00Z'), dated('b', '2026-02-01T00:00:00Z')], 'all', '', recent);
  expect(ordered.map((entry) => entry.id)).toEqual(['b', 'a']);
  expect(built).not.toHaveBeenCalled();

  const tied = shownProjects([dated('Project 10', '2026-01-01T00:00:00Z'), dated('project 9', '2026-01-01T00:00:00Z')], 'all', '', recent);
  expect(tied.map((entry) => entry.id)).toEqual(['project 9', 'Project 10']);
  expect(built).toHaveBeenCalledTimes(1);
});
