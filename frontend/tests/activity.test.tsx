import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Dispatch } from '../src/pages/Dispatch';
import { recycledWorkspaceName, rememberedOperationLabel, rememberOperationLabel } from '../src/operationLabels';
import type { Operation } from '../src/types/dispatch';
import type { WorkspaceView } from '../src/types/projects';
import type { RecoveryReview } from '../src/types/recovery';
import { allByTestId, byTestId, click, installShell, removeShell, render, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function operation(overrides: Partial<Operation>): Operation {
  return {
    id: 'o1', kind: 'packages', projectId: 'p1', title: 'Apply package basket', status: 'completed', phase: 'done',
    completed: 0, total: 0, bytes: 0, message: 'Waiting to begin', startedAt: '2024-05-01T10:00:00+00:00', finishedAt: null,
    cancellable: false, resultPath: null, error: null, recoveryPath: null, recoveryResolved: false, logPath: null,
    ...overrides,
  };
}

function review(overrides: Partial<RecoveryReview> = {}): RecoveryReview {
  return {
    id: 't1', projectId: 'p1', projectName: 'Luna', path: '/ws/.quenlow/transactions/t1', state: 'committed', fingerprint: 'f'.repeat(64),
    canRestore: true, resume: false,
    entries: [
      { relative: 'Assets/a.txt', action: 'restore', status: 'pending', currentExists: true, currentBytes: 2048, previousExists: true, previousBytes: 12 },
      { relative: 'Assets/new.txt', action: 'remove', status: 'pending', currentExists: true, currentBytes: 3 * 1048576, previousExists: false, previousBytes: 0 },
      { relative: 'Assets/b.txt', action: 'restore', status: 'blocked', currentExists: false, currentBytes: 0, previousExists: true, previousBytes: 1 },
      { relative: 'Assets/c.txt', action: 'restore', status: 'done', currentExists: true, currentBytes: 1, previousExists: false, previousBytes: 0 },
      { relative: 'Assets/d.txt', action: 'keep', status: 'unchanged', currentExists: true, currentBytes: 1, previousExists: false, previousBytes: 0 },
    ],
    warnings: ['The files were marked committed.'],
    savedPath: '/ws/.quenlow/recoveries/t1',
    ...overrides,
  };
}

const text = (id: string) => allByTestId(id).map((element) => element.textContent);

describe('Activity page', () => {
  it('shows each operation as its status says, and cancels one before its commit step', async () => {
    let cancelled = false;
    const shell = installShell({
      dispatch_list: () => [
        operation({ id: 'run', status: 'running', phase: 'preparing', message: 'Downloading', cancellable: !cancelled, bytes: 3 * 1048576 }),
        operation({ id: 'gone', status: 'interrupted', error: 'Quenlow closed before this operation finished.', recoveryPath: '/ws/.quenlow/transactions/t1' }),
        operation({ id: 'done', resultPath: '/ws/.quenlow/recoveries/t1', recoveryPath: '/ws/.quenlow/recoveries/t1', recoveryResolved: true }),
      ],
      dispatch_cancel: () => {
        cancelled = true;
        return null;
      },
    });
    await render(<Dispatch refresh={async () => {}} />);
    const cards = await waitFor(() => (allByTestId('operation-card').length === 3 ? allByTestId('operation-card') : null), 'three cards');
    expect(cards[0].textContent).toContain('Downloading');
    expect(cards[0].textContent).toContain('3.0 MB');
    expect(cards[0].querySelector('progress')?.hasAttribute('value')).toBe(false);
    expect(cards[1].textContent).toContain('INTERRUPTED');
    expect(cards[1].textContent).toContain('Quenlow closed before this operation finished.');
    expect(cards[1].textContent).toContain('Recovery files');
    expect(cards[2].textContent).toContain('Finished successfully.');
    // Finished work shows its result, not a recovery box.
    expect(cards[2].textContent).not.toContain('Recovery');
    // Only an unresolved recovery of a finished operation can be reviewed.
    expect(allByTestId('operation-review-recovery').length).toBe(1);

    await click(byTestId('operation-cancel'));
    expect(shell.commands('dispatch_cancel')).toEqual([{ id: 'run' }]);
    const finishing = await waitFor(() => (byTestId('operation-cancel')?.textContent === 'Finishing' ? byTestId<HTMLButtonElement>('operation-cancel') : null));
    expect(finishing.disabled).toBe(true);
  });

  it('opens the Logs view on the Unity log of an operation that has one', async () => {
    installShell({
      dispatch_list: () => [
        operation({ id: 'migrate', kind: 'migration', status: 'failed', error: 'Unity stopped with exit code 1.', logPath: '/data/editor-logs/m.log' }),
        operation({ id: 'plain' }),
      ],
    });
    const opened: string[] = [];
    await render(<Dispatch refresh={async () => {}} onReadLog={(path) => opened.push(path)} />);
    const cards = await waitFor(() => (allByTestId('operation-card').length === 2 ? allByTestId('operation-card') : null), 'two cards');
    expect(cards[0].querySelector('[data-testid="operation-read-log"]')?.textContent).toBe('Read Unity log');
    expect(cards[1].querySelector('[data-testid="operation-read-log"]')).toBeNull();
    await click(byTestId('operation-read-log'));
    expect(opened).toEqual(['/data/editor-logs/m.log']);
  });

  it('reviews an interrupted change of the operation’s workspace and follows the restoration to its end', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let applied: Operation | null = null;
    const refresh = vi.fn(async () => {});
    const shell = installShell({
      dispatch_list: () => [
        operation({ id: 'old', status: 'failed', error: 'Could not install.', recoveryPath: '/ws/.quenlow/transactions/t1' }),
        ...(applied ? [applied] : []),
      ],
      recovery_list: () => ({
        items: [{ id: 't1', projectId: 'p1', projectName: 'Luna', path: '/ws/.quenlow/transactions/t1', state: 'committed', issue: null }],
        warnings: [],
      }),
      recovery_preview: () => review(),
      recovery_apply: () => {
        applied = operation({ id: 'rec', kind: 'recovery', title: 'Review interrupted workspace changes', status: 'running', message: 'Restoring reviewed paths and retaining current files', completed: 1, total: 3 });
        return 'rec';
      },
    });
    await render(<Dispatch refresh={refresh} />);
    await click(await waitFor(() => byTestId('operation-review-recovery'), 'the review button'));
    expect(shell.commands('recovery_list')).toEqual([{ projectId: 'p1' }]);
    await click(await waitFor(() => byTestId('recovery-review-journal'), 'a journal'));
    expect(shell.commands('recovery_preview')).toEqual([{ projectId: 'p1', id: 't1' }]);

    await waitFor(() => byTestId('recovery-review'), 'the review');
    expect(text('recovery-entry')).toEqual([
      'Assets/a.txtRestore saved versionCurrent: 2.0 KB · Saved: 12 B',
      'Assets/new.txtRetain & remove new pathCurrent: 3.0 MB · Saved: absent',
      'Assets/b.txtNeeds inspectionCurrent: absent · Saved: 1 B',
      'Assets/c.txtAlready restoredCurrent: 1 B · Saved: absent',
      'Assets/d.txtKeep in placeCurrent: 1 B · Saved: absent',
    ]);
    expect(byTestId<HTMLInputElement>('choice-restore')!.checked).toBe(true);
    const apply = byTestId<HTMLButtonElement>('recovery-apply')!;
    expect(apply.textContent).toBe('Apply this restoration');
    expect(apply.disabled).toBe(true);
    await click(byTestId('recovery-review-confirm'));
    expect(apply.disabled).toBe(false);
    await click(apply);
    expect(shell.commands('recovery_apply')).toEqual([{ projectId: 'p1', id: 't1', fingerprint: 'f'.repeat(64), action: 'restore' }]);

    const running = await waitFor(() => (byTestId('recovery-result')?.dataset.status === 'running' ? byTestId('recovery-result') : null), 'progress');
    expect(running.textContent).toContain('Putting things in order.');
    expect(byTestId('sheet-close')?.hasAttribute('disabled')).toBe(false);

    applied = { ...applied!, status: 'completed', phase: 'done', resultPath: '/ws/.quenlow/recoveries/t1' };
    await act(() => vi.advanceTimersByTimeAsync(1500));
    const done = await waitFor(() => (byTestId('recovery-result')?.dataset.status === 'completed' ? byTestId('recovery-result') : null), 'the result');
    expect(done.textContent).toContain('A little more settled.');
    expect(done.textContent).toContain('/ws/.quenlow/recoveries/t1');
    expect(refresh).toHaveBeenCalled();
    vi.useRealTimers();
  });

  it('offers only keeping the current workspace when nothing can be restored, also for an unreadable journal', async () => {
    installShell({
      dispatch_list: () => [],
      recovery_list: () => ({
        items: [{ id: 'junk', projectId: 'p1', projectName: 'Luna', path: '/ws/.quenlow/transactions/junk', state: 'unreadable', issue: 'Invalid transaction identifier.' }],
        warnings: ['Skipped a symbolic link: /ws/.quenlow/transactions/link'],
      }),
      recovery_preview: () =>
        review({ id: 'junk', state: 'unreadable', canRestore: false, entries: [], warnings: ['Invalid transaction identifier.'] }),
      recovery_apply: () => 'k1',
    });
    await render(<Dispatch refresh={async () => {}} />);
    await click(await waitFor(() => byTestId('open-recovery')));
    const dialog = await waitFor(() => byTestId('recovery-journals'), 'the journal list');
    expect(dialog.textContent).toContain('Invalid transaction identifier.');
    expect(dialog.textContent).toContain('Skipped a symbolic link');
    await click(byTestId('recovery-review-journal'));
    await waitFor(() => byTestId('recovery-review'), 'the review');
    expect(byTestId('recovery-review')!.textContent).toContain('No project paths were recorded.');
    expect(byTestId<HTMLInputElement>('choice-restore')!.disabled).toBe(true);
    expect(byTestId<HTMLInputElement>('choice-keep')!.checked).toBe(true);
    expect(byTestId('recovery-apply')!.textContent).toBe('Keep current & retain history');
  });

  it('says when a workspace has nothing left hanging', async () => {
    installShell({
      dispatch_list: () => [operation({ status: 'failed', error: 'Could not install.', recoveryPath: '/ws/x' })],
      recovery_list: () => ({ items: [], warnings: [] }),
    });
    await render(<Dispatch refresh={async () => {}} />);
    await click(await waitFor(() => byTestId('operation-review-recovery')));
    const empty = await waitFor(() => byTestId('recovery-empty'), 'the empty list');
    expect(empty.textContent).toContain('No pending transaction journals were found in this workspace.');
  });

  it('names the workspace and the checkpoint label, and sizes small work in KB', async () => {
    const checkpoint = {
      id: 'c1', projectId: 'p1', projectName: 'Luna (old name)', path: '/backups/luna.zip', createdAt: '2024-05-01T10:00:00+00:00',
      label: 'Before shaders', bytes: 1, excludedPackages: false, sha256: '',
    };
    const shell = installShell({
      dispatch_list: () => [
        operation({ id: 'cp', kind: 'checkpoint', title: 'Save a workspace checkpoint', resultPath: '/backups/luna.zip', bytes: 50 * 1024 }),
        // The workspace has left the library: its checkpoint still names it.
        operation({ id: 'cp2', kind: 'checkpoint', projectId: 'gone', title: 'Save a workspace checkpoint', resultPath: '/backups/luna.zip' }),
        operation({ id: 'pk', projectId: 'p2', bytes: 104858 }),
        operation({ id: 'none', projectId: null, kind: 'app-update-download' }),
        operation({ id: 'cut', status: 'interrupted', error: 'Quenlow closed.', keptPath: '/ws/.quenlow/kept/cut' }),
        // A restore names the workspace it registered, and while it runs the one its backup came from.
        operation({ id: 'rs', kind: 'restore', projectId: null, title: 'Restore a checkpoint', resultPath: '/restored/Luna again' }),
        operation({ id: 'rs2', kind: 'restore', projectId: null, title: 'Restore a checkpoint', status: 'running' }),
        // A creation likewise, by its folder once done and by the name it was given before.
        operation({ id: 'cr', kind: 'create', projectId: null, title: 'Create a workspace from a recipe', resultPath: '/restored/Luna again' }),
        operation({ id: 'cr2', kind: 'create', projectId: null, title: 'Create a workspace from a recipe', status: 'failed' }),
        // A workspace sent to the trash by the name it had when it left.
        operation({ id: 'tr', kind: 'workspace-recycle', projectId: 'trashed', title: 'Send workspace to the trash' }),
      ],
      path_reveal: () => null,
    });
    const projects = [{ id: 'p1', name: 'Luna' }, { id: 'p2', name: 'Fox' }, { id: 'p3', name: 'Luna again', path: '/restored/Luna again' }] as WorkspaceView[];
    const labelOf = (id: string) => ({ rs2: 'Luna', cr2: 'Moth' })[id];
    const workspaceNameOf = (id: string) => (id === 'trashed' ? 'Old Fox' : undefined);
    await render(
      <Dispatch refresh={async () => {}} projects={projects} checkpoints={[checkpoint]} labelOf={labelOf} workspaceNameOf={workspaceNameOf} />,
    );
    const cards = await waitFor(() => (allByTestId('operation-card').length === 10 ? allByTestId('operation-card') : null), 'ten cards');
    const subject = (card: HTMLElement) => card.querySelector('[data-testid="operation-subject"]')?.textContent ?? null;
    expect(cards.map(subject)).toEqual([
      'Luna · Checkpoint “Before shaders”', 'Luna (old name) · Checkpoint “Before shaders”', 'Fox', null, 'Luna', 'Luna again', 'Luna',
      'Luna again', 'Moth', 'Old Fox',
    ]);
    expect(cards[0].querySelector('.operation-meta')?.textContent).toContain('50.0 KB');
    expect(cards[2].querySelector('.operation-meta')?.textContent).toContain('102.4 KB');
    expect(cards[4].querySelector('[data-testid="operation-kept"]')?.textContent).toContain('/ws/.quenlow/kept/cut');
    await click(cards[4].querySelector<HTMLElement>('[data-testid="operation-kept"] button'));
    expect(shell.commands('path_reveal')).toEqual([{ path: '/ws/.quenlow/kept/cut' }]);
  });

  it('finds the name of a workspace sent to the trash in the library activity, after the page forgot it', () => {
    const activity = [
      { id: 'a1', at: '2024-05-01T10:00:00Z', projectId: 'other', kind: 'project-recycle', message: 'Sent Fox to the trash.' },
      { id: 'a2', at: '2024-05-01T10:00:00Z', projectId: 'trashed', kind: 'project-forget', message: 'Removed Old Fox from the library.' },
      { id: 'a3', at: '2024-05-01T10:00:00Z', projectId: 'trashed', kind: 'project-recycle', message: 'Sent Old Fox (v2) to the trash.' },
      null,
    ];
    expect(recycledWorkspaceName(activity, 'trashed')).toBe('Old Fox (v2)');
    expect(recycledWorkspaceName(activity, 'missing')).toBeUndefined();
    expect(recycledWorkspaceName([{ kind: 'project-recycle', projectId: 'x', message: 'Something else.' }], 'x')).toBeUndefined();
  });

  it('offers the archive of a checkpoint interrupted after it took its name', async () => {
    const shell = installShell({
      dispatch_list: () => [
        operation({ id: 'cut', kind: 'checkpoint', title: 'Save a workspace checkpoint', status: 'interrupted', phase: 'committing',
          error: 'Quenlow closed before this operation finished.', resultPath: '/backups/quenlow-20240501-100000-c1.zip' }),
      ],
      path_reveal: () => null,
    });
    await render(<Dispatch refresh={async () => {}} />);
    const card = await waitFor(() => byTestId('operation-card'), 'the card');
    const result = card.querySelector<HTMLElement>('.operation-result');
    expect(result?.textContent).toContain('/backups/quenlow-20240501-100000-c1.zip');
    await click(result!.querySelector<HTMLElement>('button'));
    expect(shell.commands('path_reveal')).toEqual([{ path: '/backups/quenlow-20240501-100000-c1.zip' }]);
  });

  it('names the label of a checkpoint this page started while it still runs', async () => {
    rememberOperationLabel('run', 'Nightly');
    installShell({ dispatch_list: () => [operation({ id: 'run', kind: 'checkpoint', status: 'running' })] });
    await render(<Dispatch refresh={async () => {}} projects={[{ id: 'p1', name: 'Luna' } as WorkspaceView]} labelOf={rememberedOperationLabel} />);
    expect((await waitFor(() => byTestId('operation-subject'), 'the subject')).textContent).toBe('Luna · Checkpoint “Nightly”');
  });
});
