import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SESSION_POLL_MS, useEditorSessions, type EditorSessionsState } from '../src/hooks/useEditorSessions';
import { useLibraryView, type LibraryViewState } from '../src/hooks/useLibraryView';
import { TOAST_MS, useToast, type ToastState } from '../src/hooks/useToast';
import type { EditorSession } from '../src/types/editors';
import type { BootstrapResult } from '../src/types/library';
import { bootstrap, installShell, removeShell, render, settle, unmountAll, workspace } from './support';

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  removeShell();
});

function session(projectId: string, status: string, startedAt = '2024-05-01T10:00:00+00:00'): EditorSession {
  return { projectId, editorId: 'e1', pid: 7, startedAt, status, logPath: '', focusAvailable: false, exitCode: null };
}

describe('useToast', () => {
  let toast: ToastState;
  function Probe() {
    toast = useToast();
    return null;
  }

  it('clears itself after its time, restarted by a new text even when it is the same', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await render(<Probe />);
    act(() => toast.show('Saved.'));
    act(() => void vi.advanceTimersByTime(TOAST_MS - 1000));
    act(() => toast.show('Saved.'));
    act(() => void vi.advanceTimersByTime(2000));
    expect(toast.text).toBe('Saved.');
    act(() => void vi.advanceTimersByTime(TOAST_MS));
    expect(toast.text).toBe('');
    act(() => toast.show('Again.'));
    act(() => toast.dismiss());
    expect(toast.text).toBe('');
  });

  it('withdraws only the toast its mark came from', async () => {
    await render(<Probe />);
    let first = 0;
    act(() => void (first = toast.show('Opening Luna in Unity…')));
    act(() => toast.show('Saved.'));
    act(() => toast.withdraw(first));
    expect(toast.text).toBe('Saved.');
    let second = 0;
    act(() => void (second = toast.show('Opening Luna in Unity…')));
    act(() => toast.withdraw(second));
    expect(toast.text).toBe('');
  });
});

describe('useEditorSessions', () => {
  let state: EditorSessionsState;
  function Probe() {
    state = useEditorSessions();
    return null;
  }

  it('polls at once and then on its interval, keeps the list when a poll fails and stops when unmounted', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const first = [session('p1', 'running')];
    const shell = installShell({ editor_sessions: () => first });
    const view = await render(<Probe />);
    await settle();
    expect(state.sessions).toEqual(first);
    shell.handlers.editor_sessions = () => {
      throw { code: 'io', message: 'Busy.' };
    };
    await act(async () => void vi.advanceTimersByTime(SESSION_POLL_MS));
    await settle();
    expect(shell.commands('editor_sessions')).toHaveLength(2);
    expect(state.sessions).toEqual(first);
    await view.unmount();
    vi.advanceTimersByTime(SESSION_POLL_MS * 3);
    expect(shell.commands('editor_sessions')).toHaveLength(2);
  });

  it('keeps the held list, and draws nothing, when a poll brings the same sessions', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let renders = 0;
    function Counting() {
      state = useEditorSessions();
      renders += 1;
      return null;
    }
    installShell({ editor_sessions: () => [session('p1', 'running')] });
    await render(<Counting />);
    await settle();
    const held = state.sessions;
    const rendersBefore = renders;
    await act(async () => void vi.advanceTimersByTime(SESSION_POLL_MS * 3));
    await settle();
    expect(state.sessions).toBe(held);
    expect(renders).toBe(rendersBefore);
  });

  it('puts a launched session in place of the workspace’s old one, or adds it', async () => {
    installShell({ editor_sessions: () => [session('p1', 'failed'), session('p2', 'running')] });
    await render(<Probe />);
    await settle();
    const relaunched = session('p1', 'opening', '2024-05-02T10:00:00+00:00');
    act(() => state.put(relaunched));
    act(() => state.put(session('p3', 'opening')));
    expect(state.sessions.map((entry) => [entry.projectId, entry.status])).toEqual([
      ['p1', 'opening'],
      ['p2', 'running'],
      ['p3', 'opening'],
    ]);
    expect(state.current()).toBe(state.sessions);
  });
});

describe('useLibraryView', () => {
  let state: LibraryViewState;
  function Probe({ first, onIncoming }: { first: BootstrapResult | null; onIncoming: () => void }) {
    state = useLibraryView(first, onIncoming);
    return null;
  }

  it('loads at start and again on the back end’s events; a failed load keeps the view and says why', async () => {
    let revision = 1;
    const shell = installShell({ workspace_bootstrap: () => bootstrap(revision) });
    const onIncoming = vi.fn();
    await render(<Probe first={null} onIncoming={onIncoming} />);
    await settle();
    expect(state.view?.library.revision).toBe(1);

    revision = 2;
    act(() => shell.emit('quenlow:incoming'));
    await settle();
    expect(onIncoming).toHaveBeenCalledTimes(1);
    expect(state.view?.library.revision).toBe(2);

    shell.handlers.workspace_bootstrap = () => {
      throw { code: 'library_read', message: 'The library could not be read.' };
    };
    act(() => shell.emit('quenlow:workspace-changed'));
    await settle();
    expect(state.loadError).toBe('The library could not be read.');
    expect(state.view?.library.revision).toBe(2);

    revision = 3;
    shell.handlers.workspace_bootstrap = () => bootstrap(revision);
    await act(async () => expect(await state.load()).toBe(true));
    expect(state.loadError).toBe('');
    expect(shell.commands('workspace_bootstrap')).toHaveLength(4);
  });

  it('keeps the held view when a load answers the same library, and takes a changed one', async () => {
    let answer = bootstrap(4);
    const shell = installShell({ workspace_bootstrap: () => structuredClone(answer) });
    await render(<Probe first={bootstrap(4)} onIncoming={() => {}} />);
    const held = state.view;
    act(() => shell.emit('quenlow:workspace-changed'));
    await settle();
    expect(shell.commands('workspace_bootstrap')).toHaveLength(1);
    expect(state.view).toBe(held);
    // Same revision, other contents (a workspace's state is read from its folder).
    answer = bootstrap(4, { projects: [workspace('w1', 'Found')] });
    act(() => shell.emit('quenlow:workspace-changed'));
    await settle();
    expect(state.view).not.toBe(held);
    expect(state.view?.projects.map((entry) => entry.name)).toEqual(['Found']);
  });

  it('takes the early answer without asking again', async () => {
    const shell = installShell({ workspace_bootstrap: () => bootstrap(5) });
    await render(<Probe first={bootstrap(4)} onIncoming={() => {}} />);
    await settle();
    expect(state.view?.library.revision).toBe(4);
    expect(shell.commands('workspace_bootstrap')).toHaveLength(0);
  });
});
