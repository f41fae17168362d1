import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { headerMap, mergeHeaders } from '../src/SourceAddForm';
import type { Incoming } from '../src/types/inbox';
import type { CatalogView } from '../src/types/packages';
import type { Repository, SourceStatus } from '../src/types/sources';
import { allByTestId, bootstrap, byTestId, click, clickFor, deferred, installShell, removeShell, render, typeInto, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function repository(id: string, name: string, enabled = true): Repository {
  return { id, name, url: `https://${id}.example/index.json`, enabled, headers: {}, lastFetchedAt: null, feedId: null } as Repository;
}

/** A library of sources whose catalog follows it, and whose commands change it. */
function sourcesShell(initial: Repository[], statuses: Partial<Record<string, Partial<SourceStatus>>> = {}) {
  let repositories = initial.map((entry) => ({ ...entry }));
  let revision = 1;
  const view = () => {
    const base = bootstrap(revision);
    return { ...base, library: { ...base.library, repositories } };
  };
  const catalog = (): CatalogView => ({
    packages: repositories
      .filter((entry) => entry.enabled)
      .flatMap((entry) =>
        ['1.0.0', '2.0.0'].map((version) => ({ manifest: { name: `${entry.id}.tool`, version }, repositoryId: entry.id, sourceName: entry.name, localPath: null })),
      ),
    sources: repositories.map((entry) => ({
      id: entry.id,
      name: entry.name,
      enabled: entry.enabled,
      cached: true,
      lastFetchedAt: null,
      error: null,
      ...statuses[entry.id],
    })),
    warnings: [],
  });
  const change = (edit: () => void) => {
    edit();
    revision += 1;
    return null;
  };
  return installShell({
    workspace_bootstrap: view,
    catalog_load: catalog,
    repository_configure: (args) =>
      change(() => (repositories = repositories.map((entry) => (entry.id === args.id ? { ...entry, enabled: args.enabled as boolean } : entry)))),
    repository_remove: (args) => change(() => (repositories = repositories.filter((entry) => entry.id !== args.id))),
    repository_refresh: () => change(() => {}),
  });
}

async function openSources() {
  await render(<App />);
  await clickFor(() => byTestId('tab-sources'), () => byTestId('sources-page'), 'the Sources page');
}

describe('Sources page', () => {
  it('shows each source with its status and switches it off', async () => {
    const shell = sourcesShell([repository('a', 'Alpha'), repository('b', 'Beta', false), repository('c', 'Gamma')], {
      b: { cached: false, error: 'No usable cache: No such file or directory (os error 2)' },
      c: { cached: false },
    });
    await openSources();
    const rows = await waitFor(() => (allByTestId('source-row').length === 3 ? allByTestId('source-row') : null), 'three rows');
    expect(rows[0].textContent).toContain('https://a.example/index.json');
    expect(allByTestId('source-package-count').map((entry) => entry.textContent)).toEqual(['1 package']);
    expect(allByTestId('source-row-status').map((entry) => entry.textContent)).toEqual([
      'Cached',
      'No usable cache: No such file or directory (os error 2) · hidden from catalog',
      'Refresh to download a listing',
    ]);

    const loads = shell.commands('catalog_load').length;
    await click(allByTestId('source-toggle')[0]);
    expect(shell.commands('repository_configure')).toEqual([{ id: 'a', enabled: false }]);
    await waitFor(() => allByTestId('source-row-status')[0]?.textContent === 'Cached · hidden from catalog', 'the row to show it hidden');
    expect(shell.commands('catalog_load').length).toBeGreaterThan(loads);
  });

  it('shows progress while a refresh runs and keeps every control still', async () => {
    const shell = sourcesShell([repository('a', 'Alpha')]);
    const pending = deferred<null>();
    shell.handlers.repository_refresh = () => pending.promise;
    await openSources();
    await clickFor(() => document.querySelector<HTMLElement>('[aria-label="Refresh Alpha"]'), () => byTestId('source-progress'), 'progress');
    expect(byTestId('source-progress')?.textContent).toContain('Refreshing Alpha…');
    expect(byTestId<HTMLInputElement>('source-toggle')?.disabled).toBe(true);
    expect(byTestId<HTMLButtonElement>('source-add-open')?.disabled).toBe(true);
    await act(async () => pending.resolve(null));
    await waitFor(() => !byTestId('source-progress'), 'the progress to end');
    expect(shell.commands('repository_refresh')).toEqual([{ id: 'a' }]);
    expect(byTestId<HTMLInputElement>('source-toggle')?.disabled).toBe(false);
  });

  it('shows a refresh failure and removes a source after confirmation', async () => {
    const shell = sourcesShell([repository('a', 'Alpha'), repository('b', 'Beta')]);
    shell.handlers.repository_refresh = () => {
      throw { code: 'repository_identity', message: 'This source now identifies itself as a different feed. Review it as a new source.' };
    };
    await openSources();
    await clickFor(() => document.querySelector<HTMLElement>('[aria-label="Refresh Beta"]'), () => byTestId('sources-error'), 'the error');
    expect(byTestId('sources-error')?.textContent).toBe('Beta: This source now identifies itself as a different feed. Review it as a new source.');
    // The failure sits in the row whose button was pressed.
    expect(allByTestId('source-row')[1].contains(byTestId('sources-error'))).toBe(true);

    const removal = deferred<null>();
    const remove = shell.handlers.repository_remove;
    let removals = 0;
    shell.handlers.repository_remove = (args) => {
      removals += 1;
      if (removals === 1) throw { code: 'library_busy', message: 'The library is busy.' };
      return removal.promise.then(() => remove(args));
    };
    await click(document.querySelector<HTMLElement>('[aria-label="Remove source Alpha"]'));
    expect(byTestId('source-remove-dialog')?.textContent).toContain('Installed packages remain in your projects.');
    expect(byTestId('source-remove-target')?.textContent).toContain('Alpha');
    await clickFor(() => byTestId('source-remove-confirm'), () => byTestId('source-remove-error'), 'the failure inside the dialog');
    expect(byTestId('source-remove-error')?.textContent).toBe('Alpha: The library is busy.');
    expect(byTestId('source-remove-target')).not.toBeNull();
    // A second try keeps the dialog open until the back end answers.
    await click(byTestId('source-remove-confirm'));
    expect(byTestId('source-remove-target')).not.toBeNull();
    expect(byTestId<HTMLButtonElement>('sheet-close')?.disabled).toBe(true);
    await act(async () => removal.resolve(null));
    await waitFor(() => !byTestId('source-remove-target'), 'the dialog to close');
    expect(shell.commands('repository_remove')).toEqual([{ id: 'a' }, { id: 'a' }]);
    await waitFor(() => allByTestId('source-row').length === 1, 'one row left');
  });

  it('previews a link with merged headers and adds with the preview digest', async () => {
    const shell = sourcesShell([]);
    const preview = { name: '', feedId: 'feed.x', source: 'https://x.example/index.json', packageCount: 2, versionCount: 4, digest: 'ab'.repeat(32), insecure: true };
    shell.handlers.source_link_parse = () => ({ url: 'https://x.example/index.json', name: null, headers: { 'X-Link': 'l', Authorization: 'link' }, enabled: true });
    shell.handlers.repository_preview = () => preview;
    shell.handlers.repository_add = () => 'new-id';
    await openSources();
    await waitFor(() => byTestId('shelf-empty') ?? document.querySelector('.shelf-empty'), 'the empty state');
    await click(byTestId('source-add-open'));
    await typeInto(byTestId('source-address'), 'vcc://vpm/addRepo?url=https%3A%2F%2Fx.example%2Findex.json');
    await click(document.querySelector<HTMLElement>('.source-headers summary'));
    await click(document.querySelector<HTMLElement>('.source-headers .text-button'));
    await typeInto(document.querySelector('[aria-label="Header 1 name"]'), ' Authorization ');
    await typeInto(document.querySelector('[aria-label="Header 1 value"]'), 'typed');
    await clickFor(() => byTestId('source-preview'), () => byTestId('repository-preview'), 'the preview');

    expect(shell.commands('repository_preview')).toEqual([
      { source: 'https://x.example/index.json', headers: { 'X-Link': 'l', Authorization: 'typed' }, previewId: expect.any(String) },
    ]);
    expect(byTestId<HTMLInputElement>('source-address')?.value).toBe('https://x.example/index.json');
    const shown = byTestId('repository-preview')?.textContent ?? '';
    expect(shown).toContain('Unnamed repository');
    expect(shown).toContain('2 packages · 4 versions');
    expect(shown).toContain('This listing uses an unencrypted HTTP connection.');

    await click(byTestId('source-add-confirm'));
    expect(shell.commands('repository_add')).toEqual([
      { source: 'https://x.example/index.json', headers: { 'X-Link': 'l', Authorization: 'typed' }, expectedDigest: 'ab'.repeat(32) },
    ]);
    await waitFor(() => !byTestId('source-add-form'), 'the add dialog to close');
  });

  it('drops the preview when the address changes and keeps it open when adding fails', async () => {
    const shell = sourcesShell([]);
    shell.handlers.repository_preview = () => ({ name: 'X', feedId: '', source: 's', packageCount: 1, versionCount: 1, digest: 'd', insecure: false });
    shell.handlers.repository_add = () => {
      throw { code: 'repository_changed', message: 'The listing changed after your preview. Review it again.' };
    };
    await openSources();
    await click(byTestId('source-add-open'));
    await typeInto(byTestId('source-address'), 'https://x.example/index.json');
    await clickFor(() => byTestId('source-preview'), () => byTestId('repository-preview'), 'the preview');
    await clickFor(() => byTestId('source-add-confirm'), () => byTestId('source-add-error'), 'the refusal');
    expect(byTestId('source-add-error')?.textContent).toBe('The listing changed after your preview. Review it again.');
    expect(byTestId('repository-preview')).not.toBeNull();
    await typeInto(byTestId('source-address'), 'https://y.example/index.json');
    expect(byTestId('repository-preview')).toBeNull();
  });
});

describe('Sources page controls', () => {
  it('opens Settings on Browser links, and a later tab click opens it on Appearance', async () => {
    sourcesShell([repository('a', 'Alpha')]);
    await openSources();
    await clickFor(() => byTestId('sources-browser-links'), () => byTestId('settings-panel-integration'), 'the Browser links section');
    await clickFor(() => byTestId('tab-sources'), () => byTestId('sources-page'), 'the Sources page');
    await clickFor(() => byTestId('tab-settings'), () => byTestId('settings-panel-appearance'), 'the Appearance section');
  });

  it('moves a source by sending the whole order, and the ends cannot move outward', async () => {
    const shell = sourcesShell([repository('a', 'Alpha'), repository('b', 'Beta'), repository('c', 'Gamma')]);
    await openSources();
    await waitFor(() => allByTestId('source-row').length === 3, 'three rows');
    const button = (label: string) => document.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`);
    expect(button('Move Alpha earlier')?.disabled).toBe(true);
    expect(button('Move Gamma later')?.disabled).toBe(true);
    expect(button('Move Beta earlier')?.disabled).toBe(false);

    shell.handlers.source_reorder = () => {
      throw { code: 'source_order', message: 'The source list changed while it was being arranged. Refresh it and try again.' };
    };
    await clickFor(() => button('Move Beta later'), () => byTestId('sources-error'), 'the refusal');
    expect(shell.commands('source_reorder')).toEqual([{ ids: ['a', 'c', 'b'] }]);
    expect(byTestId('sources-error')?.textContent).toBe('Beta: The source list changed while it was being arranged. Refresh it and try again.');
  });

  it('edits a label and headers, keeping the form open on a refusal', async () => {
    const shell = sourcesShell([{ ...repository('a', 'Alpha'), headers: { Authorization: 'old' } }]);
    const sent: Record<string, unknown>[] = [];
    shell.handlers.source_update = (args) => {
      sent.push(args);
      if (sent.length === 1) throw { code: 'source_name', message: 'Source labels need 1–120 characters.' };
      return null;
    };
    await openSources();
    await clickFor(() => document.querySelector<HTMLElement>('[aria-label="Edit source Alpha"]'), () => byTestId('source-edit-form'), 'the form');
    expect(byTestId<HTMLInputElement>('source-edit-label')?.value).toBe('Alpha');
    expect(byTestId<HTMLInputElement>('source-edit-label')?.maxLength).toBe(120);
    expect(document.querySelector<HTMLInputElement>('[aria-label="Edit header 1 value"]')?.type).toBe('password');

    await typeInto(byTestId('source-edit-label'), '   ');
    await clickFor(() => byTestId('source-edit-save'), () => byTestId('source-edit-error'), 'the refusal');
    expect(byTestId('source-edit-error')?.textContent).toBe('Source labels need 1–120 characters.');
    expect(byTestId('source-edit-form')).not.toBeNull();

    await typeInto(byTestId('source-edit-label'), ' Mine ');
    await click(document.querySelector<HTMLElement>('[aria-label="Remove header 1"]'));
    await click(byTestId('source-edit-save'));
    await waitFor(() => !byTestId('source-edit-form'), 'the dialog to close');
    expect(sent[1]).toEqual({ id: 'a', name: ' Mine ', headers: {} });
  });

  it('exports with headers only when the box was ticked since the dialog opened', async () => {
    const shell = sourcesShell([repository('a', 'Alpha')]);
    shell.handlers['plugin:dialog|save'] = () => '/tmp/My sources.quenlowsources';
    shell.handlers.source_list_export = () => null;
    await openSources();
    await waitFor(() => allByTestId('source-row').length === 1, 'the row');
    await click(byTestId('source-export-open'));
    await click(byTestId('source-export-headers'));
    await click(byTestId('sheet-close'));
    await click(byTestId('source-export-open'));
    expect(byTestId<HTMLInputElement>('source-export-headers')?.checked).toBe(false);
    await click(byTestId('source-export-confirm'));
    await waitFor(() => shell.commands('source_list_export').length === 1, 'the export');
    expect(shell.commands('source_list_export')).toEqual([{ path: '/tmp/My sources.quenlowsources', includeCredentials: false }]);
    const save = shell.commands('plugin:dialog|save')[0].options as { title: string; defaultPath: string };
    expect([save.title, save.defaultPath]).toEqual(['Export your sources', 'My sources.quenlowsources']);

    await click(byTestId('source-export-open'));
    await click(byTestId('source-export-headers'));
    await click(byTestId('source-export-confirm'));
    await waitFor(() => shell.commands('source_list_export').length === 2, 'the second export');
    expect(shell.commands('source_list_export')[1].includeCredentials).toBe(true);
    await waitFor(() => byTestId('sources-notice'), 'the export notice');
    expect(byTestId('sources-notice')?.textContent).toBe('Exported your sources to /tmp/My sources.quenlowsources.');
    expect(byTestId('source-export-confirm')).toBeNull();

    shell.handlers.source_list_export = () => {
      throw { code: 'filesystem', message: 'Could not write /tmp/My sources.quenlowsources: Permission denied (os error 13)' };
    };
    await click(byTestId('source-export-open'));
    await clickFor(() => byTestId('source-export-confirm'), () => byTestId('source-export-error'), 'the failure inside the dialog');
    expect(byTestId('source-export-error')?.textContent).toContain('Permission denied');
    expect(byTestId('source-export-confirm')).not.toBeNull();
  });

  it('adds a local folder, shows the folders it could not add, and removes one', async () => {
    let localPackages = ['/pkgs/existing'];
    const shell = sourcesShell([]);
    const view = shell.handlers.workspace_bootstrap;
    shell.handlers.workspace_bootstrap = (args) => {
      const base = view(args) as ReturnType<typeof bootstrap>;
      return { ...base, library: { ...base.library, localPackages } };
    };
    shell.handlers['plugin:dialog|open'] = () => '/pkgs/empty';
    shell.handlers.local_package_folder = () => ({
      imported: [],
      existing: [],
      failed: [{ path: '/pkgs/empty', message: 'No package manifests were found in this folder or its direct subfolders.' }],
    });
    shell.handlers.local_package_remove = (args) => {
      localPackages = localPackages.filter((path) => path !== args.path);
      return null;
    };
    await openSources();
    await waitFor(() => allByTestId('local-row').length === 1, 'the local row');
    await clickFor(() => byTestId('local-package-add'), () => byTestId('sources-error'), 'the failure');
    expect(shell.commands('local_package_folder')).toEqual([{ path: '/pkgs/empty' }]);
    expect(byTestId('sources-error')?.textContent).toBe('/pkgs/empty: No package manifests were found in this folder or its direct subfolders.');

    await click(document.querySelector<HTMLElement>('[aria-label="Remove local package /pkgs/existing"]'));
    expect(shell.commands('local_package_remove')).toEqual([{ path: '/pkgs/existing' }]);
    await waitFor(() => allByTestId('local-row').length === 0, 'the row to go');
  });

  it('hands an imported list to the inbox and shows a refusal', async () => {
    const shell = sourcesShell([]);
    shell.handlers['plugin:dialog|open'] = () => '/tmp/notes.txt';
    shell.handlers.incoming_open = () => {
      throw { code: 'incoming_kind', message: 'Quenlow cannot open this kind of file.' };
    };
    await openSources();
    await clickFor(() => byTestId('source-import'), () => byTestId('sources-error'), 'the refusal');
    expect(shell.commands('incoming_open')).toEqual([{ input: '/tmp/notes.txt' }]);
    expect(byTestId('sources-error')?.textContent).toBe('Quenlow cannot open this kind of file.');
    const open = shell.commands('plugin:dialog|open')[0].options as { title: string; filters: { extensions: string[] }[] };
    expect(open.title).toBe('Review a repository list');
    expect(open.filters[0].extensions).toEqual(['quenlowsources', 'alcomrepositories', 'json', 'txt']);
  });
});

describe('inbox source item', () => {
  it('adds the linked source and then dismisses the item', async () => {
    const entry: Incoming = {
      id: 's1',
      receivedAt: '2024-05-01T10:00:00+00:00',
      kind: 'source',
      label: 'Repository link',
      data: { url: 'https://x.example/index.json', headers: { 'X-Token': 't' }, name: null, enabled: true },
      error: null,
    };
    let inbox = [entry];
    const shell = installShell({
      workspace_bootstrap: () => bootstrap(inbox.length === 0 ? 2 : 1, { incoming: inbox }),
      repository_preview: () => ({ name: 'X', feedId: '', source: 's', packageCount: 1, versionCount: 1, digest: 'd', insecure: false }),
      repository_add: () => 'id',
      incoming_dismiss: () => {
        inbox = [];
        return null;
      },
    });
    await render(<App />);
    await waitFor(() => byTestId('inbox-dialog'), 'the inbox dialog');
    await clickFor(() => byTestId('source-preview'), () => byTestId('repository-preview'), 'the preview');
    expect(shell.commands('repository_preview')).toEqual([
      { source: 'https://x.example/index.json', headers: { 'X-Token': 't' }, previewId: expect.any(String) },
    ]);
    await click(byTestId('source-add-confirm'));
    expect(shell.commands('repository_add')).toEqual([{ source: 'https://x.example/index.json', headers: { 'X-Token': 't' }, expectedDigest: 'd' }]);
    await waitFor(() => !byTestId('inbox-dialog'), 'the dialog to close');
    expect(shell.commands('incoming_dismiss')).toEqual([{ id: 's1' }]);
  });
});

describe('header rows', () => {
  it.each([
    ['blank names are skipped', [{ name: '  ', value: 'x' }], {}],
    ['names are trimmed and the later row wins', [{ name: 'A ', value: '1' }, { name: ' A', value: '2' }], { A: '2' }],
    ['values are kept as typed', [{ name: 'B', value: ' v ' }], { B: ' v ' }],
  ])('%s', (_, rows, want) => {
    expect(headerMap(rows)).toEqual(want);
  });

  it('overlays typed headers on a link, link names first', () => {
    expect(Object.entries(mergeHeaders({ b: '1', a: '2' }, { c: '3', a: 'typed' }))).toEqual([
      ['b', '1'],
      ['a', 'typed'],
      ['c', '3'],
    ]);
  });
});
