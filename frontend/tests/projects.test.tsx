import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { ProjectLibrary } from '../src/pages/ProjectLibrary';
import { artVariant, importToast, shownProjects } from '../src/projectList';
import type { LibraryDisplay } from '../src/types/library';
import type { WorkspaceView } from '../src/types/projects';
import { bootstrap, byTestId, click, clickFor, installShell, libraryProps, preferences, removeShell, render, settle, unmountAll, waitFor, workspace } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function project(id: string, name: string, extra: Partial<WorkspaceView> = {}): WorkspaceView {
  return { ...workspace(id, name), ...extra };
}

const names = (list: WorkspaceView[]) => list.map((entry) => entry.name);
const display = (sort: LibraryDisplay['sort'], pinsFirst = false): LibraryDisplay => ({ view: 'grid', sort, pinsFirst });
const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

describe('the shown list', () => {
  it('sorts by each key with its tie-breaks', () => {
    const list = [
      project('c', 'Project 10', { unityVersion: '2022.3.6f1', lastOpenedAt: '2024-03-01T00:00:00+00:00' }),
      project('a', 'project 9', { unityVersion: null, addedAt: '2024-05-01T00:00:00+00:00' }),
      project('b', 'Old favourite', { favorite: true, unityVersion: '2022.3.22f1', lastOpenedAt: '2020-01-01T00:00:00+00:00' }),
    ];
    expect(names(shownProjects(list, 'all', '', display('name'), collator))).toEqual(['Old favourite', 'project 9', 'Project 10']);
    expect(names(shownProjects(list, 'all', '', display('unity'), collator))).toEqual(['Old favourite', 'Project 10', 'project 9']);
    expect(names(shownProjects(list, 'all', '', display('recent'), collator))).toEqual(['project 9', 'Project 10', 'Old favourite']);
    expect(names(shownProjects(list, 'all', '', display('recent', true), collator))).toEqual(['Old favourite', 'project 9', 'Project 10']);
    // Missing times are equal and earlier than any: the name decides.
    const timeless = [project('x', 'B', { addedAt: null }), project('y', 'A', { addedAt: 'not a time' })];
    expect(names(shownProjects(timeless, 'all', '', display('modified'), collator))).toEqual(['A', 'B']);
    // Names and paths equal but for case: the id decides.
    const twins = [project('2', 'Same', { path: '/P' }), project('1', 'same', { path: '/p' })];
    expect(shownProjects(twins, 'all', '', display('name'), collator).map((entry) => entry.id)).toEqual(['1', '2']);
  });

  it('filters and searches name, path and tags without trimming', () => {
    const list = [
      project('1', 'Alpha', { tags: ['Avatar'], kind: 'world' }),
      project('2', 'Beta', { favorite: true, collectionId: 'c1' }),
    ];
    expect(names(shownProjects(list, 'all', 'avatar', display('name'), collator))).toEqual(['Alpha']);
    expect(names(shownProjects(list, 'all', 'alpha /home', display('name'), collator))).toEqual(['Alpha']);
    expect(names(shownProjects(list, 'all', ' alpha', display('name'), collator))).toEqual([]);
    expect(names(shownProjects(list, 'world', '', display('name'), collator))).toEqual(['Alpha']);
    expect(names(shownProjects(list, 'favorites', '', display('name'), collator))).toEqual(['Beta']);
    expect(names(shownProjects(list, 'collection:c1', '', display('name'), collator))).toEqual(['Beta']);
  });

  it('builds the import toast and the artwork variant', () => {
    expect(importToast({ imported: ['x'], existing: ['/a'], failed: [{ path: '/b', message: 'Nope.' }, { path: '/c', message: 'No.' }] })).toBe(
      '1 projects added. 1 already listed. /b: Nope.; /c: No.',
    );
    expect(importToast({ imported: [], existing: [], failed: [] })).toBe('0 projects added.');
    expect(artVariant({ kind: 'avatar', name: 'a' })).toBe('luna'); // 97
    expect(artVariant({ kind: 'world', name: 'b' })).toBe('glass'); // 98
    expect(artVariant({ kind: 'starter', name: 'a' })).toBe('unity');
  });
});

describe('Projects page', () => {
  it('adds folders through the dialog, toasts the result and closes', async () => {
    let revision = 1;
    const projects: WorkspaceView[] = [];
    const shell = installShell({
      workspace_bootstrap: () => bootstrap(revision, { projects: [...projects] }),
      'plugin:dialog|open': () => ['/u/A', '/u/B', '/u/C'],
      workspace_add: () => {
        revision += 1;
        projects.push(project('a', 'A'));
        return { imported: ['a'], existing: ['/u/B'], failed: [{ path: '/u/C', message: 'The selected folder has no Assets directory.' }] };
      },
    });
    await render(<App />);
    expect((await waitFor(() => byTestId('projects-empty'))).textContent).toBe('Your projects go here');
    await click(byTestId('add-existing'));
    await clickFor(() => byTestId('add-choose-folders'), () => byTestId('project-card'), 'the new card');
    expect(shell.commands('plugin:dialog|open')[0]).toEqual({ options: { multiple: true, directory: true, title: 'Add Unity workspaces', filters: [] } });
    expect(shell.commands('workspace_add')).toEqual([{ paths: ['/u/A', '/u/B', '/u/C'] }]);
    expect(byTestId('toast')?.textContent).toBe('1 projects added. 1 already listed. /u/C: The selected folder has no Assets directory.');
    expect(byTestId('add-dialog')).toBeNull();
  });

  it('keeps the dialog open when the picker is cancelled, and scans a folder', async () => {
    let answer: unknown = null;
    const shell = installShell({
      workspace_bootstrap: () => bootstrap(1),
      'plugin:dialog|open': () => answer,
      workspace_discover: () => ['/u/A'],
      workspace_add: () => ({ imported: [], existing: ['/u/A'], failed: [] }),
    });
    await render(<App />);
    await click(await waitFor(() => byTestId('add-existing')));
    await click(byTestId('add-scan-folder'));
    expect(byTestId('add-dialog')).not.toBeNull();
    expect(byTestId('toast')).toBeNull();
    answer = '/u';
    await clickFor(() => byTestId('add-scan-folder'), () => byTestId('toast'), 'the toast');
    expect(shell.commands('workspace_discover')).toEqual([{ path: '/u' }]);
    expect(shell.commands('workspace_add')).toEqual([{ paths: ['/u/A'] }]);
    expect(byTestId('toast')?.textContent).toBe('0 projects added. 1 already listed.');
  });

  it('toggles a favourite with the whole patch and saves the sort', async () => {
    const shown = project('p1', 'One', { collectionId: 'c1', tags: ['t'], note: 'n', editorArguments: [] });
    const shell = installShell({
      workspace_bootstrap: () => bootstrap(1, { projects: [shown] }),
      workspace_update: () => null,
      library_display_save: () => null,
    });
    await render(<App />);
    await click(await waitFor(() => byTestId('project-favorite')));
    expect(shell.commands('workspace_update')).toEqual([
      { id: 'p1', patch: { name: 'One', favorite: true, collectionId: 'c1', tags: ['t'], note: 'n', editorId: null, editorArguments: [] } },
    ]);
    const sort = byTestId<HTMLSelectElement>('project-sort')!;
    await act(async () => {
      sort.value = 'name';
      sort.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(shell.commands('library_display_save')).toEqual([{ display: { view: 'grid', sort: 'name', pinsFirst: true } }]);
    // The select shows the stored value until the reload brings the new one.
    expect(sort.value).toBe('recent');
  });

  it('draws each design and drops a layout override when the design changes', async () => {
    let design: 'Orbit' | 'Relay' | 'Mosaic' | 'Studio' | 'Focus' = 'Relay';
    let revision = 1;
    const list = [project('a', 'Ava', { packages: [{ id: 'com.x', name: '', version: '1.0.0', present: true }] }), project('w', 'Wor', { kind: 'world' })];
    installShell({
      workspace_bootstrap: () => {
        const answer = bootstrap(revision, { projects: list });
        answer.library.preferences = preferences({ design });
        return answer;
      },
    });
    await render(<App />);
    const library = () => document.querySelector('[aria-label="Projects"]');
    await waitFor(() => library());
    expect(library()?.className).toBe('concept-library library-relay');
    expect(document.querySelector('.inspector-packages')?.textContent).toContain('com.x');
    await click(document.querySelector<HTMLElement>('.relay-project-pick:nth-of-type(1)'));
    await click(byTestId('view-list'));
    expect(library()?.getAttribute('data-layout')).toBe('list');
    design = 'Mosaic';
    revision = 2;
    await click(document.querySelector<HTMLElement>('[aria-label="Refresh projects"]'));
    await waitFor(() => library()?.classList.contains('library-mosaic'));
    expect(library()?.getAttribute('data-layout')).toBe('Mosaic');
    expect([...document.querySelectorAll('.mosaic-project-column h2')].map((node) => node.textContent)).toEqual(['Avatars 1', 'Worlds 1']);

    const filter = byTestId<HTMLSelectElement>('project-filter')!;
    await act(async () => {
      filter.value = 'favorites';
      filter.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(byTestId('projects-empty')?.textContent).toBe('No matching projects');
    expect(library()).toBeNull();
  });

  it('draws a long library a screenful first and the rest after, with whole counts from the start', async () => {
    const many = Array.from({ length: 40 }, (_, i) => project(`p${i}`, `Project ${i}`, { kind: i % 2 ? 'world' : 'avatar' }));
    const cards = () => document.querySelectorAll('[data-testid="project-card"]').length;
    const view = await render(<ProjectLibrary {...libraryProps('Mosaic', many, 'p39')} />);
    expect(cards()).toBe(16);
    expect([...document.querySelectorAll('.mosaic-project-column h2')].map((node) => node.textContent)).toEqual(['Avatars 20', 'Worlds 20']);
    // The selected project is the featured one even before its card is drawn.
    expect(byTestId('selected-bar')?.textContent).toContain('Project 39');
    await waitFor(() => cards() === 40);
    await view.unmount();

    await render(<ProjectLibrary {...libraryProps('Studio', many.slice(0, 16), 'p39')} />);
    // A library that fits the first screen is drawn whole at once.
    expect(document.querySelectorAll('[data-testid="project-row"]').length).toBe(16);
    expect(document.querySelector('.studio-list-heading')?.textContent).toBe('YOUR PROJECTS 16 in this view');
  });
});
