import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { LibraryRecovery } from '../src/LibraryRecovery';
import type { LibraryRecoveryReview } from '../src/types/library';
import { bootstrap, byTestId, click, clickFor, deferred, installShell, removeShell, render, unmountAll, waitFor, workspace } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function review(overrides: Partial<LibraryRecoveryReview> = {}): LibraryRecoveryReview {
  return {
    canRestore: true,
    reason: 'A readable previous snapshot is available. Your latest reference or preference changes may need to be added again after restoring it.',
    fingerprint: 'f'.repeat(64),
    dataDirectory: '/home/me/.local/share/Quenlow',
    currentPath: '/home/me/.local/share/Quenlow/library.json',
    previousPath: '/home/me/.local/share/Quenlow/library.previous.json',
    previousRevision: 12,
    projects: 2,
    collections: 0,
    repositories: 2,
    editors: 1,
    modifiedAt: '2024-05-01T10:00:00+00:00',
    savedDirectory: '/home/me/.local/share/Quenlow/library-recovery',
    ...overrides,
  };
}

const CORRUPT = { code: 'library_corrupt', message: 'The library file is damaged: expected value at line 1 column 1' };

describe('library recovery from the boot failure screen', () => {
  it('restores the snapshot and opens the restored library', async () => {
    let library: 'broken' | 'restored' = 'broken';
    const shell = installShell({
      workspace_bootstrap: () => {
        if (library === 'broken') throw CORRUPT;
        return bootstrap(12, { projects: [workspace('p1', 'Luna Avatar'), workspace('p2', 'Night City')] });
      },
      library_recovery_preview: () => review(),
      library_recovery_apply: () => {
        library = 'restored';
        return { savedPath: '/home/me/.local/share/Quenlow/library-recovery/abc', restoredRevision: 12 };
      },
    });
    await render(<App />);
    await waitFor(() => byTestId('boot-error'), 'the boot failure screen');
    expect(document.body.textContent).toContain('Quenlow couldn’t open');
    expect(byTestId('boot-error-text')?.textContent).toBe(CORRUPT.message);
    expect(document.body.textContent).not.toContain('library_corrupt');

    const restore = await waitFor(() => byTestId<HTMLButtonElement>('restore-button'), 'the restore button');
    expect(byTestId('library-snapshot-facts')?.textContent).toContain('Saved revision12');
    expect(restore.disabled).toBe(true);
    await click(byTestId('recovery-confirm'));
    expect(restore.disabled).toBe(false);
    await click(restore);

    const result = await waitFor(() => byTestId('library-recovery-result'), 'the restored state');
    expect(result.textContent).toContain('Library restored');
    expect(result.textContent).toContain('back at revision 12');
    expect(shell.commands('library_recovery_apply')).toEqual([{ fingerprint: 'f'.repeat(64) }]);
    // The screen does not reload by itself.
    expect(shell.commands('workspace_bootstrap')).toHaveLength(1);

    await click(byTestId('open-my-space'));
    await waitFor(() => byTestId('companion-shell'), 'the shell');
    const rows = [...document.querySelectorAll('[data-testid="project-card"]')].map((row) => row.querySelector('strong')?.textContent);
    expect(rows).toEqual(['Luna Avatar', 'Night City']);
    expect(byTestId('footer-version')?.textContent).toBe('Quenlow 0.2.0');
  });

  it('keeps the review and shows the failure when the restore is refused', async () => {
    installShell({
      library_recovery_preview: () => review(),
      library_recovery_apply: () => {
        throw { code: 'library_recovery_stale', message: 'The saved library files changed after review. Review the snapshot again.' };
      },
      path_reveal: () => {
        throw { code: 'reveal_path', message: 'That file or folder is no longer available.' };
      },
    });
    await render(<LibraryRecovery refresh={() => {}} />);
    await click(await waitFor(() => byTestId('recovery-confirm')));
    await clickFor(() => byTestId('restore-button'), () => byTestId('library-recovery-error'), 'the refusal');
    expect(byTestId('library-recovery-error')?.textContent).toBe('The saved library files changed after review. Review the snapshot again.');
    expect(byTestId<HTMLInputElement>('recovery-confirm')?.checked).toBe(true);

    // Reviewing again asks for a fresh tick.
    await click(byTestId('recovery-review-again'));
    expect(byTestId('library-recovery-error')).toBeNull();
    expect(byTestId<HTMLInputElement>('recovery-confirm')?.checked).toBe(false);
    expect(byTestId<HTMLButtonElement>('restore-button')?.disabled).toBe(true);

    await clickFor(() => byTestId('show-library-folder'), () => byTestId('library-recovery-error'), 'the reveal failure');
    expect(byTestId('library-recovery-error')?.textContent).toBe('That file or folder is no longer available.');
  });

  it('offers no restore when the snapshot cannot replace the library', async () => {
    installShell({
      library_recovery_preview: () =>
        review({ canRestore: false, reason: 'No previous saved library snapshot is available in this data folder.', previousRevision: null, modifiedAt: null }),
    });
    await render(<LibraryRecovery refresh={() => {}} />);
    const reason = await waitFor(() => byTestId('library-recovery-reason'));
    expect(reason.textContent).toBe('No previous saved library snapshot is available in this data folder.');
    expect(byTestId('library-snapshot-facts')).toBeNull();
    expect(byTestId('recovery-confirm')).toBeNull();
    expect(byTestId('restore-button')).toBeNull();
    expect(byTestId('recovery-review-again')).not.toBeNull();
    expect(byTestId('show-library-folder')).not.toBeNull();
  });

  it('can retry a first review that failed', async () => {
    let attempts = 0;
    installShell({
      library_recovery_preview: () => {
        attempts += 1;
        if (attempts === 1) throw { code: 'library_busy', message: 'Another Quenlow window is using the library.' };
        return review();
      },
    });
    await render(<LibraryRecovery refresh={() => {}} />);
    await waitFor(() => byTestId('library-recovery-error'));
    await click(byTestId('recovery-review-again'));
    await waitFor(() => byTestId('restore-button'));
    expect(byTestId('library-recovery-error')).toBeNull();
  });
});

describe('library recovery from Settings', () => {
  it('shows the restored snapshot although its revision is lower than the held view', async () => {
    let revision = 40;
    let projects = [workspace('p9', 'Latest Project')];
    installShell({
      workspace_bootstrap: () => bootstrap(revision, { projects }),
      library_recovery_preview: () => review({ previousRevision: 39 }),
      library_recovery_apply: () => {
        revision = 39;
        projects = [workspace('p1', 'Older Project')];
        return { savedPath: '/data/library-recovery/x', restoredRevision: 39 };
      },
    });
    await render(<App />);
    await waitFor(() => byTestId('companion-shell'));
    await clickFor(() => byTestId('tab-settings'), () => byTestId('settings-page'), 'the Settings page');
    await clickFor(() => byTestId('settings-section-advanced'), () => byTestId('settings-panel-advanced'), 'the Advanced section');
    await clickFor(
      () => byTestId('recovery-confirm'),
      () => byTestId<HTMLButtonElement>('restore-button')?.disabled === false,
      'the restore button to be enabled',
    );
    await clickFor(() => byTestId('restore-button'), () => byTestId('open-my-space'), 'the restored state');
    // "Open my space" leaves the result and shows the restored library.
    await clickFor(() => byTestId('open-my-space'), () => byTestId('project-card'), 'the project list');
    const names = () => [...document.querySelectorAll('[data-testid="project-card"] strong')].map((node) => node.textContent);
    expect(names()).toEqual(['Older Project']);
    expect(byTestId('tab-projects')?.getAttribute('aria-current')).toBe('page');
    expect(byTestId('library-recovery-result')).toBeNull();
  });
});

describe('the boot failure screen around a restore', () => {
  it('shows the result alone, and the failure again when the library still does not load', async () => {
    const second = { code: 'library_corrupt', message: 'Still damaged after the restore' };
    let failure = CORRUPT;
    installShell({
      workspace_bootstrap: () => {
        throw failure;
      },
      library_recovery_preview: () => review(),
      library_recovery_apply: () => {
        failure = second;
        return { savedPath: '/data/library-recovery/x', restoredRevision: 12 };
      },
    });
    await render(<App />);
    await waitFor(() => byTestId('boot-error-text'), 'the boot failure');
    await clickFor(
      () => byTestId('recovery-confirm'),
      () => byTestId<HTMLButtonElement>('restore-button')?.disabled === false,
      'the restore button to be enabled',
    );
    await clickFor(() => byTestId('restore-button'), () => byTestId('library-recovery-result'), 'the restored state');
    expect(document.body.textContent).not.toContain('Quenlow couldn’t open');
    expect(byTestId('boot-error-text')).toBeNull();
    expect(byTestId('boot-retry')).toBeNull();

    await clickFor(() => byTestId('open-my-space'), () => byTestId('boot-error-text'), 'the failure again');
    expect(byTestId('boot-error-text')?.textContent).toBe(second.message);
    expect(byTestId('library-recovery-result')).toBeNull();
    await waitFor(() => byTestId('restore-button'), 'a fresh review');
  });

  it('Retry shows that it runs, then the new error', async () => {
    let answer = deferred<never>();
    installShell({
      workspace_bootstrap: () => answer.promise,
      library_recovery_preview: () => review({ canRestore: false }),
    });
    await render(<App />);
    answer.reject(CORRUPT);
    const retry = await waitFor(() => byTestId<HTMLButtonElement>('boot-retry'), 'the Retry button');
    answer = deferred<never>();
    await click(retry);
    expect(byTestId<HTMLButtonElement>('boot-retry')?.disabled).toBe(true);
    expect(byTestId('boot-retry')?.getAttribute('aria-busy')).toBe('true');
    answer.reject({ code: 'library_corrupt', message: 'A new failure' });
    await waitFor(() => byTestId('boot-error-text')?.textContent === 'A new failure', 'the new error');
    expect(byTestId<HTMLButtonElement>('boot-retry')?.disabled).toBe(false);
  });
});
