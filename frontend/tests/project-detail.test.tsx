import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/App';
import { ARGUMENTS_PROJECT_PROBLEM, ARGUMENTS_SIZE_PROBLEM, METADATA_PROBLEM, NAME_PROBLEM, patchProblem, shortPath, tagList } from '../src/projectSettings';
import { statusText } from '../src/projectList';
import type { ProjectPatch, WorkspaceView } from '../src/types/projects';
import { bootstrap, byTestId, click, installShell, removeShell, render, settle, unmountAll, waitFor, workspace } from './support';

beforeEach(() => {
  // jsdom does not scroll; the detail view asks for the top of the page.
  vi.spyOn(window, 'scrollTo').mockImplementation(() => {});
});

afterEach(async () => {
  await unmountAll();
  removeShell();
  vi.restoreAllMocks();
});

function project(overrides: Partial<WorkspaceView> = {}): WorkspaceView {
  return { ...workspace('p1', 'Luna'), ...overrides };
}

async function type(testId: string, value: string) {
  const field = byTestId<HTMLInputElement | HTMLTextAreaElement>(testId)!;
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(prototype, 'value')!.set!.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function openDetail(shown: WorkspaceView, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const shell = installShell({
    workspace_bootstrap: () => {
      const answer = bootstrap(1, { projects: [shown] });
      answer.library.editors = [{ id: 'e1', path: '/opt/Unity/2022.3.22f1/Editor/Unity', version: '2022.3.22f1', source: 'manual', revision: null }];
      return answer;
    },
    ...handlers,
  });
  await render(<App />);
  await click(await waitFor(() => byTestId('project-manage'), 'the Manage button'));
  await waitFor(() => byTestId('project-detail'), 'the detail view');
  return shell;
}

describe('project detail', () => {
  it('names the project, its Unity version and folder, and counts its issues', async () => {
    await openDetail(
      project({
        kind: 'other',
        unityVersion: null,
        status: 'missing',
        issues: [
          { code: 'folder_missing', message: 'This workspace is offline or its folder has moved.' },
          { code: 'x', message: 'Second.' },
        ],
      }),
    );
    expect(byTestId('project-detail-line')?.textContent).toBe('Unity unknown · /home/me/Unity/Luna');
    // The kind as the cards name it, not the back end's word.
    expect(byTestId('project-detail-kind')?.textContent).toBe('Unity');
    expect(byTestId<HTMLButtonElement>('detail-open')?.textContent).toBe('Open Unity');
    expect(byTestId<HTMLButtonElement>('detail-open')?.disabled).toBe(false);
    expect([...document.querySelectorAll('.project-detail-actions button')].map((button) => button.textContent)).toEqual([
      'Folder',
      'Backups',
      'Project settings',
      'Remove project',
    ]);
    const issues = byTestId<HTMLDetailsElement>('project-issues')!;
    expect(issues.open).toBe(false);
    expect(issues.querySelector('summary')?.textContent).toBe('2 project issues');
    expect(window.scrollTo).toHaveBeenCalledWith(0, 0);
  });

  it('reveals the folder, and says a missing folder is missing when Unity cannot open it', async () => {
    const shell = await openDetail(
      project({ status: 'missing', issues: [{ code: 'folder_missing', message: 'This workspace is offline or its folder has moved.' }] }),
      {
        path_reveal: () => null,
        editor_launch: () => {
          throw { code: 'invalid_project', message: 'The selected folder has no Assets directory.' };
        },
      },
    );
    await click(byTestId('detail-folder'));
    expect(shell.commands('path_reveal')).toEqual([{ path: '/home/me/Unity/Luna' }]);
    await click(byTestId('detail-open'));
    expect((await waitFor(() => byTestId('toast'), 'the toast')).textContent).toBe('This workspace is offline or its folder has moved.');
  });

  it('saves the whole patch from Project settings and closes; a refused save keeps the dialog open', async () => {
    let refuse = true;
    const shell = await openDetail(project({ favorite: true, collectionId: 'c1', tags: ['old'], note: 'n' }), {
      workspace_update: () => {
        if (refuse) throw { code: 'collection_missing', message: 'That collection no longer exists.' };
        return null;
      },
    });
    await click(byTestId('detail-settings'));
    const dialog = await waitFor(() => byTestId('project-settings-dialog'), 'the dialog');
    expect(dialog.textContent).toContain('The project folder and files keep their current names.');
    expect(byTestId<HTMLInputElement>('project-settings-name')!.value).toBe('Luna');
    await type('project-settings-name', ' Luna Two ');
    await type('project-settings-note', 'Line one\nLine two');
    await type('project-settings-tags', 'quest, , pc ,quest');
    const editor = byTestId<HTMLSelectElement>('project-settings-editor')!;
    await act(async () => {
      editor.value = 'e1';
      editor.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click(byTestId('project-settings-own-arguments'));
    await type('project-settings-arguments', '-force-vulkan\n\n-nographics');

    await click(byTestId('project-settings-save'));
    await waitFor(() => byTestId('toast'), 'the toast');
    expect(byTestId('toast')?.textContent).toBe('That collection no longer exists.');
    expect(byTestId('project-settings-dialog')).not.toBeNull();

    refuse = false;
    await click(byTestId('project-settings-save'));
    await waitFor(() => !byTestId('project-settings-dialog'), 'the dialog to close');
    const patch: ProjectPatch = {
      name: ' Luna Two ',
      favorite: true,
      collectionId: 'c1',
      tags: ['quest', 'pc', 'quest'],
      note: 'Line one\nLine two',
      editorId: 'e1',
      editorArguments: ['-force-vulkan', '-nographics'],
    };
    expect(shell.commands('workspace_update')).toEqual([
      { id: 'p1', patch },
      { id: 'p1', patch },
    ]);
  });

  it('holds back a patch the back end would refuse and says why', async () => {
    const shell = await openDetail(project(), { workspace_update: () => null });
    await click(byTestId('detail-settings'));
    await waitFor(() => byTestId('project-settings-dialog'), 'the dialog');
    await type('project-settings-name', 'Tab\there');
    expect(byTestId('project-settings-problem')?.textContent).toBe(NAME_PROBLEM);
    expect(byTestId<HTMLButtonElement>('project-settings-save')!.disabled).toBe(true);
    await type('project-settings-name', '');
    expect(byTestId('project-settings-problem')).toBeNull();
    await click(byTestId('project-settings-save'));
    await settle();
    expect(shell.commands('workspace_update')).toEqual([{ id: 'p1', patch: expect.objectContaining({ name: '', editorArguments: null }) }]);
  });
});

describe('workspace edit rules', () => {
  const base: ProjectPatch = { name: 'Luna', favorite: false, collectionId: null, tags: [], note: '', editorId: null, editorArguments: null };
  it.each<[string, Partial<ProjectPatch>, string]>([
    ['a plain patch', {}, ''],
    ['an empty name', { name: '   ' }, ''],
    ['120 characters outside the BMP', { name: '😀'.repeat(120) }, ''],
    ['121 characters', { name: 'a'.repeat(121) }, NAME_PROBLEM],
    ['U+0085 in the name', { name: 'a\u0085b' }, NAME_PROBLEM],
    ['U+00A0 in the name', { name: '\u00a0a\u00a0' }, ''],
    ['32 tags of 48 characters', { tags: Array.from({ length: 32 }, () => 'é'.repeat(48)) }, ''],
    ['33 equal tags', { tags: Array.from({ length: 33 }, () => 'a') }, METADATA_PROBLEM],
    ['a tag of 49 characters', { tags: ['a'.repeat(49)] }, METADATA_PROBLEM],
    ['a note of 32,768 bytes', { note: 'é'.repeat(16384) }, ''],
    ['a note of 32,769 bytes', { note: `${'é'.repeat(16384)}a` }, METADATA_PROBLEM],
    ['an empty argument list', { editorArguments: [] }, ''],
    ['257 arguments', { editorArguments: Array.from({ length: 257 }, () => '-a') }, ARGUMENTS_SIZE_PROBLEM],
    ['-projectPath in any case, before a bad name', { editorArguments: ['-PROJECTPATH'], name: '\t' }, ARGUMENTS_PROJECT_PROBLEM],
    ['-createProject', { editorArguments: ['-createProject'] }, ARGUMENTS_PROJECT_PROBLEM],
  ])('%s', (_, change, expected) => {
    expect(patchProblem({ ...base, ...change })).toBe(expected);
  });

  it('reads tags separated by commas, without blanks', () => {
    expect(tagList(' a, ,b ,, a ')).toEqual(['a', 'b', 'a']);
    expect(tagList('')).toEqual([]);
  });
});

describe('project status text', () => {
  const issue = { code: 'folder_missing', message: 'This workspace is offline or its folder has moved.' };
  it.each<[string, Partial<WorkspaceView>, 'opening' | 'running' | null, number, string]>([
    ['ready with an editor', {}, null, 1, 'Ready to open'],
    ['ready without any editor', {}, null, 0, 'Add Unity to open'],
    ['missing: the first issue', { status: 'missing', issues: [issue, { code: 'x', message: 'Second.' }] }, null, 1, issue.message],
    ['not ready without issues', { status: 'invalid' }, null, 1, 'Needs attention'],
    ['opening', { status: 'missing', issues: [issue] }, 'opening', 0, 'Opening Unity…'],
    ['running', {}, 'running', 1, 'Unity active'],
  ])('%s', (_, change, session, editors, expected) => {
    expect(statusText(project(change), session, editors)).toBe(expected);
  });

  it('shows "Needs attention" once on a card, beside the reason', async () => {
    installShell({ workspace_bootstrap: () => bootstrap(1, { projects: [project({ status: 'missing', issues: [issue] })] }) });
    await render(<App />);
    const card = await waitFor(() => document.querySelector<HTMLElement>('[data-testid="project-card"]'), 'the card');
    expect(card.textContent?.split('Needs attention').length).toBe(2);
    expect(card.querySelector('[data-testid="project-status"]')?.textContent).toBe(issue.message);
  });
});

describe('shortPath', () => {
  it.each([
    ['/opt/Unity/Editor/Unity', '/opt/Unity/Editor/Unity'],
    ['/tmp/quenlow-e2e-dialog-care-Ps9geQ/Unity/Hub/Editor/a-long-folder/2022.3.22f1/Editor/Unity', '/tmp/…/2022.3.22f1/Editor/Unity'],
    ['/home/creator/' + 'x'.repeat(60), '…' + ('/home/creator/' + 'x'.repeat(60)).slice(-43)],
  ])('%s → %s', (path, short) => {
    expect(shortPath(path)).toBe(short);
    expect(shortPath(path).length).toBeLessThanOrEqual(44);
  });

  // Two installs of one version differ in a folder the plain shortening drops.
  const clientA = '/home/creator/work/client-a-installs/2022.3.22f1/Editor/Unity';
  const clientB = '/home/creator/work/client-b-installs/2022.3.22f1/Editor/Unity';
  const deep = (end: string) => `/home/${'very-long-name-'.repeat(3)}${end}/2022.3.22f1/Editor/Unity`;
  it.each([
    [clientA, [clientA, clientB], '/home/…/client-a-installs/…/Editor/Unity'],
    [clientB, [clientA, clientB], '/home/…/client-b-installs/…/Editor/Unity'],
    // Alone, or beside one that differs at once, nothing more is kept.
    [clientA, [clientA], '/home/…/2022.3.22f1/Editor/Unity'],
    ['/opt/Unity/2022.3.22f1/Editor/Unity', [clientA, '/opt/Unity/2022.3.22f1/Editor/Unity'], '/opt/Unity/2022.3.22f1/Editor/Unity'],
    // A telling folder is kept even when the first one has to go for it.
    [deep('a'), [deep('a'), deep('b')], `/…/${'very-long-name-'.repeat(3)}a/…/Unity`],
  ])('keeps the folder that tells %s apart from %j', (path, others, short) => {
    expect(shortPath(path, 44, others)).toBe(short);
  });
});
