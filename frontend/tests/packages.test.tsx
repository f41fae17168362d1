import { afterEach, describe, expect, it } from 'vitest';
import { ProjectPackages, defaultVersion, packageRows, versionMap } from '../src/pages/ProjectPackages';
import type { CatalogView, PackageRequest } from '../src/types';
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
});
