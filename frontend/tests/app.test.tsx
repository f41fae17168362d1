import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SESSION_POLL_MS } from '../src/hooks/useEditorSessions';
import { App } from '../src/App';
import { needsUnitySetup } from '../src/hooks/useUnityLaunch';
import { DESKTOP_ONLY_MESSAGE } from '../src/api';
import type { EditorSession } from '../src/types/editors';
import type { BootstrapResult } from '../src/types/library';
import {
  bootstrap,
  byTestId,
  click,
  clickFor,
  deferred,
  installShell,
  removeShell,
  render,
  settle,
  typeInto,
  unmountAll,
  waitFor,
  workspace,
  type FakeShell,
} from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

const never = () => new Promise(() => {});

function shownNames() {
  return [...document.querySelectorAll('[data-testid="project-card"] strong')].map((node) => node.textContent);
}

function view(revision: number, name: string): BootstrapResult {
  return bootstrap(revision, { projects: [workspace(`p${revision}`, name)] });
}

/** Each bootstrap waits for the test to answer it. */
function queuedShell() {
  const answers: ReturnType<typeof deferred<BootstrapResult>>[] = [];
  const shell = installShell({
    workspace_bootstrap: () => {
      const next = deferred<BootstrapResult>();
      answers.push(next);
      return next.promise;
    },
    repository_sync_defaults: never,
    editor_discover: never,
  });
  return { shell, answers };
}

async function emit(shell: FakeShell, event: string) {
  await act(async () => shell.emit(event));
}

describe('reloading the library view', () => {
  it('keeps only the newest answer and never a lower revision', async () => {
    const { shell, answers } = queuedShell();
    await render(<App />);
    answers[0].resolve(view(5, 'Five'));
    await waitFor(() => byTestId('companion-shell'));

    await emit(shell, 'quenlow:workspace-changed');
    await emit(shell, 'quenlow:workspace-changed');
    expect(answers).toHaveLength(3);
    // The newest answers first with a lower revision: the held view stays.
    answers[2].resolve(view(4, 'Four'));
    await settle();
    expect(shownNames()).toEqual(['Five']);
    // The older request answers last: ignored although its revision is higher.
    answers[1].resolve(view(9, 'Nine'));
    await settle();
    expect(shownNames()).toEqual(['Five']);

    // A failure of an older request after a newer success shows nothing.
    await emit(shell, 'quenlow:workspace-changed');
    await emit(shell, 'quenlow:workspace-changed');
    answers[4].resolve(view(5, 'Five again'));
    answers[3].reject({ code: 'library_busy', message: 'Busy.' });
    await settle();
    expect(shownNames()).toEqual(['Five again']);
    expect(byTestId('load-error')).toBeNull();

    // A later failure keeps the view and offers Retry.
    await emit(shell, 'quenlow:workspace-changed');
    answers[5].reject({ code: 'library_busy', message: 'Another Quenlow window is using the library.' });
    await settle();
    expect(byTestId('load-error')?.textContent).toContain('Another Quenlow window is using the library.');
    expect(shownNames()).toEqual(['Five again']);
    await click(byTestId('load-retry'));
    answers[6].resolve(view(6, 'Six'));
    await settle();
    expect(byTestId('load-error')).toBeNull();
    expect(shownNames()).toEqual(['Six']);
  });

  it('stays on the boot failure screen outside the desktop application', async () => {
    await render(<App />);
    const text = await waitFor(() => byTestId('boot-error-text'));
    expect(text.textContent).toBe(DESKTOP_ONLY_MESSAGE);
    expect(byTestId('library-recovery')).not.toBeNull();
  });
});

describe('a first view handed to the page', () => {
  it('shows it in the first render without asking again, and still follows up once', async () => {
    const shell = installShell({ workspace_bootstrap: () => view(2, 'Later'), repository_sync_defaults: never, editor_discover: never });
    await render(<App first={view(1, 'Handed')} />);
    expect(byTestId('boot-loading')).toBeNull();
    expect(shownNames()).toEqual(['Handed']);
    await settle();
    expect(shell.commands('workspace_bootstrap')).toHaveLength(0);
    expect(shell.commands('repository_sync_defaults')).toHaveLength(1);
    expect(shell.commands('editor_discover')).toHaveLength(1);
    // Later changes reload as usual.
    await emit(shell, 'quenlow:workspace-changed');
    await settle();
    expect(shownNames()).toEqual(['Later']);
  });
});

describe('start-up follow-up', () => {
  it('syncs sources and looks for editors once, after the first view', async () => {
    const shell = installShell({
      workspace_bootstrap: () => view(1, 'One'),
      repository_sync_defaults: () => ({ updated: 2, warnings: ['VRChat Curated: offline'] }),
      editor_discover: () => {
        throw { code: 'editor_roots', message: 'Choose at most 256 editor folders at once.' };
      },
    });
    await render(<App />);
    await waitFor(() => byTestId('toast'));
    expect(byTestId('toast')?.textContent).toBe('Unity detection: Choose at most 256 editor folders at once.');
    await settle();
    expect(shell.commands('repository_sync_defaults')).toHaveLength(1);
    expect(shell.commands('editor_discover')).toEqual([{ roots: [] }]);
    // The sync reloaded once; the failed discovery did not.
    expect(shell.commands('workspace_bootstrap')).toHaveLength(2);
    await click(byTestId('tab-sources'));
    expect(byTestId('sources-status')?.textContent).toBe('Some sources need refreshing');
  });
});

describe('the footer', () => {
  it('counts the registered Unity installations after the start-up discovery', async () => {
    const editor = (id: string) => ({ id, path: `/u/${id}/Editor/Unity`, version: '2022.3.22f1', source: 'discovered', revision: null });
    let discovered = false;
    const shell = installShell({
      workspace_bootstrap: () => {
        const next = view(discovered ? 2 : 1, 'One');
        next.library.editors = discovered ? [editor('a'), editor('b')] : [];
        return next;
      },
      repository_sync_defaults: never,
      editor_discover: () => {
        discovered = true;
        return { found: [editor('a'), editor('b')], warnings: [] };
      },
    });
    await render(<App />);
    await waitFor(() => (byTestId('footer-editors')?.textContent === '2 Unity installations' ? true : null));
    expect(shell.commands('editor_discover')).toEqual([{ roots: [] }]);
    expect(byTestId('toast')).toBeNull();
  });
});

describe('opening a workspace in Unity', () => {
  it('discovers editors, launches without one and sends the user to the Unity settings', async () => {
    const shell = installShell({
      workspace_bootstrap: () => view(1, 'Luna'),
      repository_sync_defaults: never,
      editor_discover: () => ({ found: [], warnings: [] }),
      editor_launch: () => {
        throw { code: 'editor_missing', message: 'Register Unity 2022.3.22f1 to open this workspace.' };
      },
    });
    await render(<App />);
    await click(await waitFor(() => byTestId('project-open')));
    await waitFor(() => byTestId('settings-page'), 'the Settings page');
    const order = shell.sent.map((entry) => entry.cmd).filter((cmd) => ['editor_discover', 'workspace_bootstrap', 'editor_launch'].includes(cmd));
    expect(order.slice(-3)).toEqual(['editor_discover', 'workspace_bootstrap', 'editor_launch']);
    expect(shell.commands('editor_launch')).toEqual([{ projectId: 'p1', editorId: null }]);
    expect(byTestId('toast')?.textContent).toBe('Register Unity 2022.3.22f1 to open this workspace.');
    expect(byTestId('settings-panel-editors')).not.toBeNull();
  });

  // Unity started for Luna (p1) and not yet open.
  const openingSession = (): EditorSession => ({
    projectId: 'p1',
    editorId: 'e1',
    pid: 10,
    startedAt: '2024-05-01T10:00:00+00:00',
    status: 'opening',
    logPath: '/logs/a.log',
    focusAvailable: false,
    exitCode: null,
  });

  it('does not start a second Unity while one is opening', async () => {
    const session = openingSession();
    const shell = installShell({
      workspace_bootstrap: () => view(1, 'Luna'),
      editor_sessions: () => [session],
    });
    await render(<App />);
    await clickFor(() => byTestId('project-open'), () => byTestId('toast'), 'the toast');
    expect(byTestId('toast')?.textContent).toBe('Luna is already running in Unity.');
    expect(shell.commands('editor_launch')).toHaveLength(0);
    expect(shell.commands('editor_focus')).toHaveLength(0);
  });

  it('ends its "Opening … in Unity…" toast when Unity stops before the project opens', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const opening = openingSession();
    let listed: EditorSession[] = [];
    installShell({
      workspace_bootstrap: () => view(1, 'Luna'),
      repository_sync_defaults: never,
      editor_discover: () => ({ found: [], warnings: [] }),
      editor_sessions: () => listed,
      editor_launch: () => {
        listed = [opening];
        return opening;
      },
    });
    try {
      await render(<App />);
      await clickFor(() => byTestId('project-open'), () => byTestId('toast'), 'the toast');
      expect(byTestId('toast')?.textContent).toBe('Opening Luna in Unity…');
      listed = [{ ...opening, status: 'failed', exitCode: 1 }];
      await act(async () => void vi.advanceTimersByTime(SESSION_POLL_MS));
      await waitFor(() => byTestId('unity-launch-problem'), 'the failed-launch notice');
      await settle();
      // Going at once, not at the end of its own time.
      const toast = byTestId('toast');
      expect(toast === null || toast.classList.contains('leaving')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('cycles the failed-launch notice between the two newest failures', async () => {
    const failed = (projectId: string, startedAt: string): EditorSession => ({
      projectId,
      editorId: 'e1',
      pid: 1,
      startedAt,
      status: 'failed',
      logPath: `/logs/${projectId}.log`,
      focusAvailable: false,
      exitCode: projectId === 'p1' ? 1 : null,
    });
    installShell({
      workspace_bootstrap: () => view(1, 'Luna'),
      editor_sessions: () => [failed('p1', '2024-05-01T10:00:00+00:00'), failed('gone', '2024-05-02T10:00:00+00:00')],
    });
    await render(<App />);
    const notice = () => byTestId('unity-launch-problem')?.textContent ?? '';
    await waitFor(() => notice().includes('Project · Exit code unavailable.'));
    await click(byTestId('dismiss-launch-problem'));
    expect(notice()).toContain('Luna · Exit code 1.');
    await click(byTestId('dismiss-launch-problem'));
    expect(notice()).toContain('Project · Exit code unavailable.');
  });

  it.each([
    ['Register Unity 2022.3.22f1 to open this workspace.', true],
    ['The editor executable is missing.', true],
    ['That editor installation no longer exists.', false],
    ['This workspace already has an editor process started by Quenlow.', false],
  ])('%j asks for Unity set-up: %s', (text, expected) => {
    expect(needsUnitySetup(text)).toBe(expected);
  });
});

describe('keyboard', () => {
  it('Ctrl+K returns from a workspace detail to the list and focuses the search', async () => {
    installShell({ workspace_bootstrap: () => view(1, 'Luna') });
    await render(<App />);
    await click(await waitFor(() => byTestId('project-manage')));
    expect(byTestId('project-detail')).not.toBeNull();
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'K', ctrlKey: true, bubbles: true }));
    });
    await settle();
    expect(byTestId('project-detail')).toBeNull();
    expect(document.activeElement).toBe(byTestId('project-search'));
  });

  it('Ctrl+K from another page focuses the search at the first press, once the page change has ended', async () => {
    installShell({ workspace_bootstrap: () => view(1, 'Luna'), cache_inventory: never, update_status: never, integration_status: never });
    await render(<App />);
    await click(await waitFor(() => byTestId('tab-sources')));
    await waitFor(() => !byTestId('project-search'), 'the Projects page to leave');
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
    });
    // settle() ends the page change, as its animation would.
    await settle();
    expect(document.activeElement).toBe(byTestId('project-search'));
  });
});

describe('Ctrl+K under a dialog', () => {
  const pressCtrlK = () =>
    act(async () => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true }));
    });

  it('leaves Project settings open with what was typed in it', async () => {
    installShell({ workspace_bootstrap: () => view(1, 'Luna') });
    await render(<App />);
    await click(await waitFor(() => byTestId('project-manage')));
    await click(byTestId('detail-settings'));
    await typeInto(await waitFor(() => byTestId<HTMLInputElement>('project-settings-tags')), 'quest, pc');
    await pressCtrlK();
    await settle();
    expect(byTestId('project-settings-dialog')).not.toBeNull();
    expect(byTestId<HTMLInputElement>('project-settings-tags')?.value).toBe('quest, pc');
    expect(byTestId('project-detail')).not.toBeNull();
  });

  it.each([
    ['Logs', 'open-logs', 'logs-dialog'],
    ['Activity', 'open-activity', 'activity-dialog'],
  ])('leaves %s and the detail view behind it as they are', async (_name, opener, dialog) => {
    installShell({ workspace_bootstrap: () => view(1, 'Luna'), diagnostics_logs: () => [], dispatch_list: () => [] });
    await render(<App />);
    await click(await waitFor(() => byTestId('project-manage')));
    await click(byTestId(opener));
    await waitFor(() => byTestId(dialog));
    await pressCtrlK();
    await settle();
    expect(byTestId(dialog)).not.toBeNull();
    expect(byTestId('project-detail')).not.toBeNull();
    expect(byTestId('project-search')).toBeNull();
  });
});

describe('lazily loaded pages', () => {
  it('load Activity in its dialog and reload the library when it closes', async () => {
    const shell = installShell({
      workspace_bootstrap: () => view(1, 'Luna'),
      dispatch_list: () => [
        {
          id: 'o1', kind: 'checkpoint', projectId: 'p1', title: 'Save a workspace checkpoint', status: 'running', phase: 'committing',
          completed: 0, total: 0, bytes: 0, message: 'Collecting your workspace', startedAt: '2024-05-01T10:00:00+00:00', finishedAt: null,
          cancellable: false, resultPath: null, error: null, recoveryPath: null, recoveryResolved: false, logPath: null,
        },
      ],
    });
    await render(<App />);
    await settle();
    await click(await waitFor(() => byTestId('open-activity')));
    const card = await waitFor(() => byTestId('operation-card'), 'an operation card');
    expect(card.textContent).toContain('RUNNING');
    const cancel = byTestId<HTMLButtonElement>('operation-cancel')!;
    expect(cancel.textContent).toBe('Finishing');
    expect(cancel.disabled).toBe(true);
    const loads = shell.commands('workspace_bootstrap').length;
    await click(byTestId('sheet-close'));
    expect(byTestId('activity-dialog')).toBeNull();
    expect(shell.commands('workspace_bootstrap').length).toBe(loads + 1);

    await click(byTestId('open-backups'));
    await waitFor(() => byTestId('vault-page'), 'the Backups page');
  });
});
