import { afterEach, describe, expect, it, vi } from 'vitest';
import { RemoveProjectDialog } from '../src/pages/RemoveProjectDialog';
import { byTestId, click, installShell, removeShell, render, settle, unmountAll, waitFor, workspace } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

const review = { projectId: 'w1', name: 'Avatar', path: '/p/Avatar', files: 1234, bytes: 1536, fingerprint: 'f1', canRecycle: true, reason: null };

describe('Remove project dialog', () => {
  it('speaks of the trash, not of recycling', async () => {
    installShell({});
    await render(<RemoveProjectDialog project={workspace('w1', 'Avatar')} onClose={() => {}} onRemoved={() => {}} />);
    const text = byTestId('remove-project-dialog')?.textContent ?? '';
    expect(text).toContain('Move the project folder to the trash');
    expect(byTestId('remove-review')?.textContent).toBe('Review the move to the trash');
    expect(text).not.toMatch(/recycl/i);
  });

  it('forgets and keeps the files', async () => {
    const shell = installShell({ workspace_forget: () => null });
    const removed = vi.fn();
    await render(<RemoveProjectDialog project={workspace('w1', 'Avatar')} onClose={() => {}} onRemoved={removed} />);
    await click(byTestId('remove-forget'));
    await settle();
    expect(shell.commands('workspace_forget')).toEqual([{ id: 'w1' }]);
    expect(removed).toHaveBeenCalledWith('Workspace removed. Project files were kept.');
  });

  it('reviews, needs the confirmation, and recycles with the review fingerprint', async () => {
    const shell = installShell({
      workspace_recycle_preview: () => review,
      workspace_recycle: () => ({ receiptPath: '/d/r.json', warning: null }),
    });
    const removed = vi.fn();
    await render(<RemoveProjectDialog project={workspace('w1', 'Avatar')} onClose={() => {}} onRemoved={removed} />);
    await click(byTestId('remove-review'));
    await waitFor(() => byTestId('recycle-review'), 'review view');
    expect(byTestId('recycle-inventory')?.textContent).toContain('1,234 files · 1.5 KB');
    expect(document.body.textContent).toContain('Move project to the trash?');
    expect(byTestId<HTMLButtonElement>('recycle-send')!.disabled).toBe(true);
    await click(byTestId('recycle-confirm'));
    expect(byTestId<HTMLButtonElement>('recycle-send')!.disabled).toBe(false);
    // Back to the choices unchecks the box.
    await click(byTestId('recycle-back'));
    await click(byTestId('remove-review'));
    await waitFor(() => byTestId('recycle-review'), 'review view');
    expect(byTestId<HTMLInputElement>('recycle-confirm')!.checked).toBe(false);
    await click(byTestId('recycle-confirm'));
    await click(byTestId('recycle-send'));
    await settle();
    expect(shell.commands('workspace_recycle')).toEqual([{ id: 'w1', fingerprint: 'f1' }]);
    expect(removed).toHaveBeenCalledWith('Workspace sent to the trash.');
  });

  it('a failed send returns to the choices with its message; a warning becomes the toast', async () => {
    let fail = true;
    installShell({
      workspace_recycle_preview: () => review,
      workspace_recycle: () => {
        if (fail) throw { code: 'recycle_stale', message: 'The workspace changed after review. Review its current folder before recycling it.' };
        return { receiptPath: '/d/r.json', warning: 'The folder was recycled, but its receipt could not be updated: x' };
      },
    });
    const removed = vi.fn();
    await render(<RemoveProjectDialog project={workspace('w1', 'Avatar')} onClose={() => {}} onRemoved={removed} />);
    await click(byTestId('remove-review'));
    await waitFor(() => byTestId('recycle-review'), 'review view');
    await click(byTestId('recycle-confirm'));
    await click(byTestId('recycle-send'));
    await waitFor(() => byTestId('remove-error'), 'error');
    expect(byTestId('remove-error')?.textContent).toBe('The workspace changed after review. Review its current folder before recycling it.');
    expect(byTestId('recycle-review')).toBeNull();
    fail = false;
    await click(byTestId('remove-review'));
    await waitFor(() => byTestId('recycle-review'), 'review view');
    await click(byTestId('recycle-confirm'));
    await click(byTestId('recycle-send'));
    await settle();
    expect(removed).toHaveBeenCalledWith('The folder was recycled, but its receipt could not be updated: x');
  });
});
