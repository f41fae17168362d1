import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { clearResultText } from '../src/settings/CacheStoragePanel';
import { discoveryStatus } from '../src/settings/EditorShelf';
import { formatBytes } from '../src/settings/format';
import type { CacheCategory, CacheInventory } from '../src/types/cache';
import type { Preferences } from '../src/types/library';
import { bootstrap, byTestId, click, clickFor, installShell, preferences, removeShell, render, settle, unmountAll, waitFor, type Handler } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
  for (const name of ['data-design', 'data-theme', 'data-tone', 'data-compact', 'data-motion', 'style']) document.documentElement.removeAttribute(name);
});

/** Sets a form control's value the way typing or choosing does. */
async function change(element: HTMLElement | null, value: string) {
  if (!element) throw new Error('No control to change');
  const proto = Object.getPrototypeOf(element) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  await act(async () => {
    setter?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
  await settle();
}

/** A shell whose saved preferences change only through preferences_save. */
function settingsShell(extra: Record<string, Handler> = {}, refuse?: string) {
  let saved: Preferences = preferences();
  let revision = 1;
  const shell = installShell({
    workspace_bootstrap: () => ({ ...bootstrap(revision), library: { ...bootstrap(revision).library, preferences: saved } }),
    preferences_save: (args) => {
      if (refuse) throw { code: 'appearance', message: refuse };
      saved = args.preferences as Preferences;
      revision += 1;
      return null;
    },
    ...extra,
  });
  return { shell, saved: () => saved };
}

async function openSettings(section?: string) {
  await render(<App />);
  await waitFor(() => byTestId('companion-shell'));
  await clickFor(() => byTestId('tab-settings'), () => byTestId('settings-page'), 'the Settings page');
  if (section) await clickFor(() => byTestId(`settings-section-${section}`), () => byTestId(`settings-panel-${section}`), section);
}

const root = document.documentElement;

describe('appearance preview and save', () => {
  it('previews at once, saves only on Save, and Reset or leaving returns to the saved look', async () => {
    const { shell, saved } = settingsShell();
    await openSettings();
    expect(root.dataset.design).toBe('Orbit');
    expect(byTestId<HTMLButtonElement>('settings-save')?.disabled).toBe(true);

    await click(byTestId('design-Mosaic'));
    await click(byTestId('compact-check'));
    expect(root.dataset).toMatchObject({ design: 'Mosaic', compact: 'true' });
    expect(byTestId('settings-unsaved')?.textContent).toContain('Previewing unsaved changes.');
    expect(shell.commands('preferences_save')).toHaveLength(0);

    await click(byTestId('settings-reset'));
    expect(root.dataset).toMatchObject({ design: 'Orbit', compact: 'false' });
    expect(byTestId('settings-unsaved')).toBeNull();

    await click(byTestId('design-Studio'));
    await change(byTestId('corners-select'), '24');
    await clickFor(() => byTestId('settings-save'), () => byTestId('settings-saved'), 'the saved line');
    expect(byTestId('settings-saved')?.textContent).toBe('Settings saved.');
    expect(saved()).toEqual(preferences({ design: 'Studio', cornerRadius: 24 }));
    // Keys stay in the library's order, so an untouched copy compares equal.
    expect(Object.keys(shell.commands('preferences_save')[0].preferences as object)).toEqual(Object.keys(preferences()));
    await waitFor(() => byTestId('settings-unsaved') === null, 'the page to be clean after the reload');
    expect(byTestId<HTMLButtonElement>('settings-save')?.disabled).toBe(true);

    // An unsaved preview ends when the page is left.
    await click(byTestId('design-Relay'));
    expect(root.dataset.design).toBe('Relay');
    expect(byTestId('settings-saved')?.textContent).toBe('Settings saved.');
    await clickFor(() => byTestId('tab-projects'), () => root.dataset.design === 'Studio', 'the saved design again');
  });

  it('keeps the preview and the dirty state when the save is refused', async () => {
    const refusal = 'Choose a valid accent color and card corners between 0 and 24 pixels.';
    settingsShell({}, refusal);
    await openSettings();
    expect(byTestId('accent-input')?.getAttribute('value') ?? (byTestId<HTMLInputElement>('accent-input')?.value)).toBe('#c0e68b');
    expect(byTestId('settings-panel-appearance')?.textContent).toContain('Style default');

    await change(byTestId('accent-input'), '#ffff00');
    expect(root.style.getPropertyValue('--accent')).toBe('#ffff00');
    expect(root.style.getPropertyValue('--on-accent')).toBe('#000000');
    await clickFor(() => byTestId('settings-save'), () => byTestId('settings-error'), 'the refusal');
    expect(byTestId('settings-error')?.textContent).toBe(refusal);
    expect(byTestId('settings-unsaved')).not.toBeNull();
    expect(root.style.getPropertyValue('--accent')).toBe('#ffff00');

    await click(byTestId('accent-reset'));
    expect(root.style.getPropertyValue('--accent')).toBe('');
    expect(byTestId('settings-panel-appearance')?.textContent).toContain('Style default');
  });

  it('stores only the non-empty launch argument lines', async () => {
    const { saved } = settingsShell();
    await openSettings('editors');
    await change(byTestId('launch-arguments'), '-force-vulkan\n\n  \n-screen-width 800\n');
    await clickFor(() => byTestId('settings-save'), () => byTestId('settings-saved'), 'the save');
    expect(saved().defaultEditorArguments).toEqual(['-force-vulkan', '  ', '-screen-width 800']);
    expect(byTestId<HTMLTextAreaElement>('launch-arguments')?.value).toBe('-force-vulkan\n\n  \n-screen-width 800\n');
  });
});

describe('editor shelf', () => {
  it.each([
    [{ found: [], warnings: [] }, '0 editors found. Choose an install folder or add an executable below.'],
    [{ found: [{}], warnings: ['A.', 'B.'] }, '1 editor found. A. B.'],
    [{ found: [{}, {}], warnings: [] }, '2 editors found.'],
  ])('reports %j as %s', (discovery, text) => {
    expect(discoveryStatus(discovery as never)).toBe(text);
  });

  it('runs no discovery when the folder dialog is cancelled, but still reloads', async () => {
    const { shell } = settingsShell({ 'plugin:dialog|open': () => null });
    await openSettings('editors');
    const discoveries = shell.commands('editor_discover').length;
    const loads = shell.commands('workspace_bootstrap').length;
    await clickFor(() => byTestId('look-in-folder'), () => shell.commands('workspace_bootstrap').length > loads, 'the reload');
    expect(shell.commands('editor_discover').length).toBe(discoveries);
    expect(byTestId('shelf-error')).toBeNull();
  });
});

function category(kind: 'packages' | 'sources', bytes: number, files: number, extra: Partial<CacheCategory> = {}): CacheCategory {
  const label = kind === 'packages' ? 'Package downloads' : 'Source listings';
  return { kind, label, path: `/data/${kind}`, bytes, files, canClear: files > 0 && !extra.reason, reason: null, fingerprint: `${kind}-${files}`, ...extra };
}

function inventory(packages: CacheCategory, busyReason: string | null = null): CacheInventory {
  return { categories: [packages, category('sources', 0, 0)], dataDirectory: '/data', busyReason };
}

describe('cache storage panel', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KiB'],
    [5 * 1024 * 1024, '5.0 MiB'],
    [3 * 1024 ** 3 + 1024 ** 3 / 4, '3.25 GiB'],
  ])('writes %i bytes as %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it('reviews and clears one cache, then measures again', async () => {
    let current = inventory(category('packages', 1536, 1));
    const { shell } = settingsShell({
      cache_inventory: () => current,
      cache_clear: () => {
        current = inventory(category('packages', 0, 0));
        return { removedBytes: 1536, removedFiles: 1, errors: [] };
      },
    });
    await openSettings('advanced');
    const review = await waitFor(() => byTestId<HTMLButtonElement>('cache-review-packages'), 'the packages card');
    expect(review.textContent).toBe('Review package downloads');
    expect(byTestId('cache-review-sources')?.textContent).toBe('Already clear');
    expect(byTestId('cache-category-packages')?.textContent).toContain('1 cached file');

    await clickFor(() => byTestId('cache-review-packages'), () => byTestId('cache-review'), 'the review');
    expect(byTestId('cache-review')?.textContent).toContain('Clear 1.5 KiB across 1 file from /data/packages.');
    expect(byTestId<HTMLButtonElement>('cache-clear')?.disabled).toBe(true);
    await click(byTestId('cache-confirm'));
    await clickFor(() => byTestId('cache-clear'), () => byTestId('cache-result'), 'the result');
    expect(byTestId('cache-result')?.textContent).toBe('Cleared 1.5 KiB across 1 file from package downloads.');
    expect(shell.commands('cache_clear')).toEqual([{ kind: 'packages', fingerprint: 'packages-1' }]);
    await waitFor(() => byTestId('cache-review-packages')?.textContent === 'Already clear', 'the new sizes');
    expect(byTestId('cache-review')).toBeNull();
  });

  it('keeps the review open and ticked when the clear is refused', async () => {
    const { shell } = settingsShell({
      cache_inventory: () => inventory(category('packages', 10, 2)),
      cache_clear: () => {
        throw { code: 'cache_stale', message: 'The cache changed after review. Refresh its size and review it again.' };
      },
    });
    await openSettings('advanced');
    await clickFor(() => byTestId('cache-review-packages'), () => byTestId('cache-review'), 'the review');
    await click(byTestId('cache-confirm'));
    const loads = shell.commands('cache_inventory').length;
    await clickFor(() => byTestId('cache-clear'), () => byTestId('cache-error'), 'the refusal');
    expect(byTestId('cache-error')?.textContent).toBe('The cache changed after review. Refresh its size and review it again.');
    expect(byTestId<HTMLInputElement>('cache-confirm')?.checked).toBe(true);
    expect(shell.commands('cache_inventory').length).toBe(loads);
  });

  it('shows a stopped clear, a measured cache and a busy Dispatch', async () => {
    expect(clearResultText({ removedBytes: 2048, removedFiles: 2, errors: ['f3: changed'] }, 'Package downloads')).toBe(
      'Stopped after clearing 2.0 KiB across 2 files from package downloads.',
    );
    const reason = 'This normally flat cache contains a link, folder or special file. It has been left in place for inspection.';
    settingsShell({
      cache_inventory: () => inventory(category('packages', 6, 3, { reason, canClear: false }), 'Wait for operations in Dispatch to finish before changing library storage.'),
    });
    await openSettings('advanced');
    const button = await waitFor(() => byTestId<HTMLButtonElement>('cache-review-packages'), 'the packages card');
    expect(button.textContent).toBe('Needs inspection');
    expect(button.disabled).toBe(true);
    expect(byTestId('cache-category-packages')?.textContent).toContain('3 measured files');
    expect(byTestId('cache-busy')?.textContent).toContain('Wait for operations in Dispatch');
  });
});
