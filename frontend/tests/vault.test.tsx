import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { restoreDestination, Vault, workspaceOptions } from '../src/pages/Vault';
import { rememberedOperationLabel } from '../src/operationLabels';
import type { Checkpoint } from '../src/types/vault';
import { allByTestId, bootstrap, byTestId, click, installShell, removeShell, render, settle, typeInto, unmountAll, waitFor, workspace } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function checkpoint(id: string, projectId: string, projectName: string, label: string, extra: Partial<Checkpoint> = {}): Checkpoint {
  return {
    id,
    projectId,
    projectName,
    path: `/home/me/Quenlow/Backups/quenlow-20260101-000000-${id}.zip`,
    createdAt: '2026-01-01T10:00:00+00:00',
    label,
    bytes: 3 * 1048576,
    excludedPackages: false,
    sha256: 'a'.repeat(64),
    ...extra,
  };
}

async function choose(element: HTMLSelectElement | null, value: string) {
  if (!element) throw new Error('Nothing to choose in');
  await act(async () => {
    element.value = value;
    element.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

function inspection(entries: string[], overrides: Record<string, unknown> = {}) {
  return {
    path: '/home/me/Quenlow/Backups/a.zip',
    fileCount: entries.length,
    bytes: 2 * 1048576,
    compressedBytes: 100,
    unityProject: true,
    hasIntegrityManifest: true,
    entries,
    ...overrides,
  };
}

async function page(checkpoints: Checkpoint[], projects = [workspace('w1', 'Luna'), workspace('w2', 'Sol')], handlers = {}) {
  const shell = installShell(handlers);
  const data = bootstrap(3, { projects });
  data.library.checkpoints = checkpoints;
  const refresh = vi.fn(async () => {});
  const onDispatch = vi.fn();
  await render(<Vault data={data} refresh={refresh} initialProjectId={null} onDispatch={onDispatch} />);
  await settle();
  return { shell, refresh, onDispatch };
}

const titles = () => allByTestId('checkpoint-card').map((card) => card.querySelector('h3')?.textContent);

describe('Backups page', () => {
  it('lists checkpoints with their facts, and filters and searches them', async () => {
    await page([
      checkpoint('c1', 'w1', 'Luna', 'Before lighting'),
      checkpoint('c2', 'w2', 'Sol', '', { excludedPackages: true, sha256: '' }),
      checkpoint('c3', 'w1', 'Luna renamed', 'First', { bytes: 1126 }),
    ]);
    expect(byTestId('checkpoint-count')?.textContent).toBe('3');
    expect(byTestId('checkpoint-workspaces')?.textContent).toBe('2');
    expect(titles()).toEqual(['Before lighting', 'Project backup', 'First']);
    const second = allByTestId('checkpoint-card')[1];
    expect(second.textContent).toContain('3.0 MB');
    expect(byTestId('vault-page')?.textContent).not.toContain('Backups');
    // A small backup reads in KB, as Activity writes it.
    expect(allByTestId('checkpoint-card')[2].textContent).toContain('1.1 KB');
    expect(second.textContent).toContain('VPM packages excluded');
    expect(second.textContent).toContain('External archive');
    expect(allByTestId('checkpoint-card')[0].textContent).toContain('Archive checksum recorded');
    expect(second.querySelector('[data-testid="checkpoint-remove"]')?.getAttribute('aria-label')).toBe('Remove checkpoint Sol');

    // One option per workspace, in the order of its first checkpoint, named after its last one.
    const options = [...byTestId<HTMLSelectElement>('checkpoint-filter')!.options].map((option) => option.textContent);
    expect(options).toEqual(['Every workspace', 'Luna renamed', 'Sol']);

    await choose(byTestId('checkpoint-filter'), 'w1');
    expect(titles()).toEqual(['Before lighting', 'First']);
    await typeInto(byTestId('checkpoint-search'), 'LIGHT');
    expect(titles()).toEqual(['Before lighting']);
    await typeInto(byTestId('checkpoint-search'), 'nothing like it');
    expect(byTestId('checkpoint-empty')?.textContent).toContain('No matching backups');
  });

  it('without workspaces, saving is off but archives still open', async () => {
    const { shell } = await page([], [], {
      'plugin:dialog|open': () => null,
    });
    expect(byTestId('checkpoint-empty')?.textContent).toContain('No backups yet');
    expect(byTestId<HTMLButtonElement>('checkpoint-save-open')?.disabled).toBe(true);
    await click(byTestId('archive-open'));
    // Cancelling the chooser changes nothing and shows no error.
    expect(shell.commands('plugin:dialog|open')).toHaveLength(1);
    expect(shell.commands('archive_inspect')).toHaveLength(0);
    expect(byTestId('vault-error')).toBeNull();
  });

  it('shows an inspection failure under the toolbar', async () => {
    await page([checkpoint('c1', 'w1', 'Luna', 'x')], undefined, {
      archive_inspect: () => {
        throw { code: 'archive_symlink', message: 'This archive contains symbolic links.' };
      },
    });
    await click(byTestId('checkpoint-explore'));
    expect(byTestId('vault-error')?.textContent).toBe('This archive contains symbolic links.');
    expect(byTestId('archive-facts')).toBeNull();
  });

  it('looks inside an archive and restores it into a new folder', async () => {
    const many = Array.from({ length: 10000 }, (_, i) => `Assets/File${i}.asset`);
    const { shell, onDispatch } = await page([checkpoint('c1', 'w1', 'Luna', 'x')], undefined, {
      archive_inspect: () => inspection(many, { path: '/home/me/Quenlow/Backups/quenlow-20260101-000000-c1.zip' }),
      'plugin:dialog|open': () => 'C:\\Projects\\',
      archive_restore: () => 'op-1',
    });
    await click(byTestId('checkpoint-explore'));
    expect(shell.commands('archive_inspect')).toEqual([{ path: '/home/me/Quenlow/Backups/quenlow-20260101-000000-c1.zip' }]);
    const facts = await waitFor(() => byTestId('archive-facts'));
    expect(facts.textContent).toContain('10,000 entries');
    expect(facts.textContent).toContain('2.0 MB unpacked');
    expect(facts.textContent).toContain('Contains per-file checksums');
    expect(byTestId('archive-entries')?.children).toHaveLength(250);
    await typeInto(byTestId('archive-entry-search'), 'file99');
    expect(byTestId('archive-entries')?.children).toHaveLength(111);

    expect(byTestId<HTMLButtonElement>('restore-start')?.disabled).toBe(true);
    await click(byTestId('restore-parent'));
    expect(byTestId<HTMLInputElement>('restore-destination')?.value).toBe('C:\\Projects\\Restored workspace');
    await click(byTestId('restore-start'));
    expect(shell.commands('archive_restore')).toEqual([
      { path: '/home/me/Quenlow/Backups/quenlow-20260101-000000-c1.zip', destination: 'C:\\Projects\\Restored workspace' },
    ]);
    expect(onDispatch).toHaveBeenCalledTimes(1);
    // Activity names the restore after the workspace the backup came from until it has registered its own.
    expect(rememberedOperationLabel('op-1')).toBe('Luna');
  });

  it('an archive without a Unity workspace can be looked into but not restored', async () => {
    await page([checkpoint('c1', 'w1', 'Luna', 'x')], undefined, {
      archive_inspect: () => inspection(['README.txt'], { unityProject: false, hasIntegrityManifest: false }),
    });
    await click(byTestId('checkpoint-explore'));
    expect(byTestId('archive-facts')?.textContent).toContain('ZIP integrity check');
    expect(byTestId('archive-not-unity')?.textContent).toBe('This archive has no Unity workspace at its root.');
    await typeInto(byTestId('restore-destination'), '/home/me/New');
    expect(byTestId<HTMLButtonElement>('restore-start')?.disabled).toBe(true);
  });

  it('starts a checkpoint, and keeps the dialog open with a refusal', async () => {
    let refuse = true;
    const { shell, onDispatch } = await page([], undefined, {
      checkpoint_create: () => {
        if (refuse) throw { code: 'editor_running', message: 'Close this workspace in Unity before starting a file operation.' };
        return 'op-2';
      },
    });
    await click(byTestId('checkpoint-save-open'));
    expect(byTestId('checkpoint-policy')?.textContent).toContain(
      'Editor caches excluded · Git history excluded · Package folders included',
    );
    await choose(byTestId('checkpoint-workspace'), 'w2');
    await typeInto(byTestId('checkpoint-note'), 'Before the merge');
    await click(byTestId('checkpoint-save'));
    expect(byTestId('checkpoint-save-error')?.textContent).toBe('Close this workspace in Unity before starting a file operation.');
    expect(onDispatch).not.toHaveBeenCalled();
    refuse = false;
    await click(byTestId('checkpoint-save'));
    expect(shell.commands('checkpoint_create')).toEqual([
      { projectId: 'w2', label: 'Before the merge' },
      { projectId: 'w2', label: 'Before the merge' },
    ]);
    expect(onDispatch).toHaveBeenCalledTimes(1);
  });

  it('removes a checkpoint with or without its archive', async () => {
    let refuse = true;
    const { shell, refresh } = await page([checkpoint('c1', 'w1', 'Luna', '')], undefined, {
      checkpoint_forget: () => {
        if (refuse) throw { code: 'checkpoint_missing', message: 'That checkpoint is no longer in your Vault.' };
        return null;
      },
    });
    await click(byTestId('checkpoint-remove'));
    expect(byTestId('checkpoint-forget-name')?.textContent).toBe('Luna');
    expect(byTestId('checkpoint-forget')?.textContent).toBe('Remove from list');
    await click(byTestId('checkpoint-forget-archive'));
    expect(byTestId('checkpoint-forget')?.textContent).toBe('Delete backup & archive');
    expect(byTestId('checkpoint-forget-dialog')?.textContent).toContain('The archive will be permanently deleted.');
    await click(byTestId('checkpoint-forget'));
    expect(byTestId('checkpoint-forget-error')?.textContent).toBe('That checkpoint is no longer in your Vault.');
    expect(refresh).not.toHaveBeenCalled();
    refuse = false;
    await click(byTestId('checkpoint-forget'));
    expect(shell.commands('checkpoint_forget')).toEqual([
      { id: 'c1', deleteArchive: true },
      { id: 'c1', deleteArchive: true },
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});

describe('Backups helpers', () => {
  it('builds the restore folder from a chosen parent', () => {
    expect(restoreDestination('C:\\Projects\\')).toBe('C:\\Projects\\Restored workspace');
    expect(restoreDestination('C:\\Projects')).toBe('C:\\Projects\\Restored workspace');
    expect(restoreDestination('/home/me/Projects/')).toBe('/home/me/Projects/Restored workspace');
  });

  it('names a workspace option after its last checkpoint', () => {
    expect(workspaceOptions([checkpoint('a', 'w', 'Old', ''), checkpoint('b', 'x', 'X', ''), checkpoint('c', 'w', 'New', '')])).toEqual([
      { id: 'w', name: 'New' },
      { id: 'x', name: 'X' },
    ]);
  });
});
