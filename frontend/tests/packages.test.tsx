import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ProjectPackages, defaultVersion, packageRows, versionMap } from '../src/pages/ProjectPackages';
import type { CatalogView, PackageRequest } from '../src/types/packages';
import { byTestId, click, installShell, removeShell, render, settle, unmountAll, waitFor, workspace } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function catalog(entries: [string, string, string?][]): CatalogView {
  return {
    packages: entries.map(([name, version, displayName]) => ({
      manifest: { name, version, displayName },
      repositoryId: 'repo',
      sourceName: 'Loopback',
      localPath: null,
    })),
    sources: [],
    warnings: [],
  };
}

describe('package rows', () => {
  it('lists the four VRChat packages first, then the rest by id', () => {
    const project = { ...workspace('p', 'P'), packages: [{ id: 'zz.tool', name: 'Z', version: '1.0.0', present: true }] };
    const versions = versionMap(catalog([['com.a', '1.1.0'], ['com.vrchat.base', '3.5.0']]), false);
    expect(packageRows(project, versions, '')).toEqual([
      'com.vrchat.avatars',
      'com.vrchat.worlds',
      'com.vrchat.base',
      'com.vrchat.core.vpm-resolver',
      'com.a',
      'zz.tool',
    ]);
    expect(packageRows(project, versions, 'resolver')).toEqual(['com.vrchat.core.vpm-resolver']);
  });

  it('hides pre-releases unless allowed and keeps the first candidate of a version', () => {
    const view = catalog([
      ['com.a', '2.0.0-beta.1'],
      ['com.a', '1.1.0', 'First'],
      ['com.a', '1.1.0', 'Second'],
      ['com.b', '1.0.0-rc.1'],
    ]);
    const stable = versionMap(view, false);
    expect(stable.get('com.a')?.map((entry) => entry.manifest.displayName)).toEqual(['First']);
    expect(stable.has('com.b')).toBe(false);
    const all = versionMap(view, true);
    expect(defaultVersion(all.get('com.a') ?? [])).toBe('1.1.0');
    expect(defaultVersion(all.get('com.b') ?? [])).toBe('1.0.0-rc.1');
  });
});

describe('packages panel', () => {
  it('adds to the basket, reviews with warnings and applies into Dispatch', async () => {
    let basket: PackageRequest[] = [];
    let activity = 0;
    const shell = installShell({
      catalog_load: () => catalog([['com.a', '1.1.0', 'Package A']]),
      basket_get: () => basket,
      basket_save: (args) => {
        basket = args.requests as PackageRequest[];
        return null;
      },
      package_review: () => ({
        id: 'plan-1',
        requests: basket,
        changes: [{ id: 'com.a', name: 'Package A', action: 'update', from: '1.0.0', to: '1.1.0', reason: '', sourceName: 'Loopback' }],
        warnings: ['com.a 1.1.0 has no published SHA-256.'],
        legacyAssets: [],
        manifestChanges: true,
      }),
      package_apply: () => 'op-1',
    });
    const project = { ...workspace('p', 'W'), packages: [{ id: 'com.a', name: 'Package A', version: '1.0.0', present: true }] };
    await render(
      <ProjectPackages project={project} allowPrerelease={false} refresh={async () => {}} onSources={() => {}} onActivity={() => (activity += 1)} />,
    );
    const row = await waitFor(() => document.querySelector<HTMLElement>('[data-package-id="com.a"]'), 'row of com.a');
    expect(row.querySelector('.package-installed')?.textContent).toBe('1.0.0');
    const update = [...row.querySelectorAll('button')].find((button) => button.textContent === 'Update') ?? null;
    await click(update);
    expect(basket).toEqual([{ id: 'com.a', action: 'install', version: '1.1.0' }]);
    expect(byTestId('pending-changes')?.textContent).toContain('1 pending change');

    await click([...document.querySelectorAll('button')].find((button) => button.textContent === 'Review changes') ?? null);
    await settle();
    expect(document.querySelector('.review-warning')?.textContent).toContain('has no published SHA-256');
    expect(document.querySelector('.creation-package-list')?.textContent).toContain('1.0.0 → 1.1.0');

    await click(byTestId('apply-changes'));
    expect(shell.commands('package_apply')).toEqual([{ planId: 'plan-1' }]);
    expect(activity).toBe(1);
  });

  it('shows a failed apply inside the review', async () => {
    installShell({
      catalog_load: () => catalog([]),
      basket_get: () => [{ id: 'com.a', action: 'remove', version: null }],
      package_review: () => ({ id: 'plan-2', changes: [], warnings: [], legacyAssets: [], manifestChanges: true }),
      package_apply: () => {
        throw { code: 'review_stale', message: 'The workspace changed after this review. Review your basket again.' };
      },
    });
    await render(<ProjectPackages project={workspace('p', 'W')} allowPrerelease={false} refresh={async () => {}} onSources={() => {}} onActivity={() => {}} />);
    await waitFor(() => byTestId('pending-changes'), 'pending changes');
    await click([...document.querySelectorAll('button')].find((button) => button.textContent === 'Review changes') ?? null);
    await click(byTestId('apply-changes'));
    await settle();
    expect(byTestId('package-review')?.textContent).toContain('The workspace changed after this review.');
  });

  it('shows a failed review beside the Review changes button, not above the table', async () => {
    installShell({
      catalog_load: () => catalog([]),
      basket_get: () => [{ id: 'com.gone', action: 'install', version: '1.0.0' }],
      package_review: () => {
        throw { code: 'resolution', message: 'No source lists com.gone 1.0.0.' };
      },
    });
    await render(<ProjectPackages project={workspace('p', 'W')} allowPrerelease={false} refresh={async () => {}} onSources={() => {}} onActivity={() => {}} />);
    await waitFor(() => byTestId('pending-changes'), 'pending changes');
    await click([...document.querySelectorAll('button')].find((button) => button.textContent === 'Review changes') ?? null);
    await waitFor(() => byTestId('packages-error'), 'the review failure');
    expect(byTestId('pending-changes')?.contains(byTestId('packages-error'))).toBe(true);
    expect(document.querySelectorAll('[data-testid="packages-error"]')).toHaveLength(1);
  });

  it('says why each change the user did not ask for is in the review, naming each package once', async () => {
    installShell({
      catalog_load: () => catalog([['com.a', '2.0.0', 'Package A']]),
      basket_get: () => [{ id: 'com.a', action: 'install', version: '2.0.0' }],
      package_review: () => ({
        id: 'plan-3',
        requests: [{ id: 'com.a', action: 'install', version: '2.0.0' }],
        changes: [
          { id: 'com.a', name: 'Package A', action: 'add', from: null, to: '2.0.0', reason: 'Workspace dependency', sourceName: 'Loopback' },
          { id: 'com.dep', name: 'com.dep', action: 'add', from: null, to: '1.0.0', reason: 'Required by Package A 2.0.0', sourceName: null },
          { id: 'com.old', name: 'com.old', action: 'remove', from: '0.1.0', to: null, reason: 'No remaining package requires it', sourceName: null },
        ],
        warnings: [],
        legacyAssets: [],
        manifestChanges: true,
      }),
    });
    await render(<ProjectPackages project={workspace('p', 'W')} allowPrerelease={false} refresh={async () => {}} onSources={() => {}} onActivity={() => {}} />);
    await waitFor(() => byTestId('pending-changes'), 'pending changes');
    await click([...document.querySelectorAll('button')].find((button) => button.textContent === 'Review changes') ?? null);
    await waitFor(() => byTestId('package-review')?.querySelector('[data-change-id="com.old"]'), 'the review');
    const line = (id: string) => byTestId('package-review')!.querySelector(`[data-change-id="${id}"]`)!;
    expect(line('com.a').querySelector('[data-testid="change-reason"]')).toBeNull();
    expect(line('com.dep').querySelector('[data-testid="change-reason"]')?.textContent).toBe('Required by Package A 2.0.0');
    expect(line('com.old').querySelector('[data-testid="change-reason"]')?.textContent).toBe('No remaining package requires it');
    expect(line('com.dep').textContent?.split('com.dep')).toHaveLength(2);
    expect(line('com.old').textContent).toContain('0.1.0 → Remove');
  });

  it('draws only the rows near the view of a large catalog, and searches all of them', async () => {
    const many: [string, string][] = [];
    for (let i = 0; i < 2000; i += 1) many.push([`com.bulk.p${String(i).padStart(4, '0')}`, '1.0.0']);
    installShell({ catalog_load: () => catalog(many), basket_get: () => [] });
    await render(<ProjectPackages project={workspace('p', 'W')} allowPrerelease={false} refresh={async () => {}} onSources={() => {}} onActivity={() => {}} />);
    await waitFor(() => document.querySelector('.packages-table[data-row-count="2004"]'), 'the rows of the catalog');
    const drawn = document.querySelectorAll('.package-row').length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);
    const spacers = [...document.querySelectorAll<HTMLElement>('.package-spacer')];
    expect(spacers.reduce((sum, spacer) => sum + parseFloat(spacer.style.height), 0)).toBeGreaterThan(0);

    const search = document.querySelector<HTMLInputElement>('[aria-label="Search packages"]')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    await act(async () => {
      setter.call(search, 'p1999');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await waitFor(() => document.querySelector('[data-package-id="com.bulk.p1999"]'), 'the searched row');
    expect(document.querySelectorAll('.package-row')).toHaveLength(1);
  });
});
