import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NewProjectDialog, creationDestination, projectNameValid } from '../src/pages/NewProjectDialog';
import type { Editor } from '../src/types/editors';
import { bootstrap, byTestId, click, deferred, installShell, removeShell, render, settle, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

const editor = (id: string, version: string): Editor => ({ id, path: `/opt/${version}/Unity`, version, source: 'manual', revision: null });

function data(editors: Editor[], projectDirectory = 'D:\\Projects\\') {
  const result = bootstrap(1);
  result.library.editors = editors;
  result.library.preferences.projectDirectory = projectDirectory;
  return result;
}

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

async function select(element: HTMLSelectElement, value: string) {
  await act(async () => {
    element.value = value;
    element.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

const submit = () => byTestId<HTMLButtonElement>('new-project-submit')!;

describe('the name rule and the destination', () => {
  it('refuses what Windows cannot name a folder', () => {
    for (const bad of ['Hat.', 'Hat ', '.', '..', 'a:b', 'a\tb', '   ', '', 'a/b', 'a"b']) expect(projectNameValid(bad), bad).toBe(false);
    for (const good of ['Hat', ' Hat', 'CON', 'My.Avatar', 'Hat · 2']) expect(projectNameValid(good), good).toBe(true);
  });

  it('joins with the folder’s own separator', () => {
    expect(creationDestination('D:\\Projects\\', 'Hat')).toBe('D:\\Projects\\Hat');
    expect(creationDestination('/home/me/Projects/', 'Hat')).toBe('/home/me/Projects/Hat');
    expect(creationDestination('/home/me/Projects', ' Hat')).toBe('/home/me/Projects/ Hat');
  });
});

describe('the New project dialog', () => {
  it('previews, then creates with the held fingerprint', async () => {
    const sync = deferred<unknown>();
    const shell = installShell({
      repository_sync_defaults: () => sync.promise,
      workspace_creation_preview: () => ({
        recipe: {},
        editor: {},
        changes: [{ id: 'com.vrchat.worlds', name: 'VRChat SDK - Worlds', sourceName: 'VRChat Official', to: '3.5.0' }],
        warnings: ['Add Unity dependency com.unity.x 1.0.0.'],
        fingerprint: 'f'.repeat(64),
      }),
      workspace_create: () => 'op-1',
    });
    const created = vi.fn();
    await render(<NewProjectDialog data={data([editor('e1', '2022.3.22f1')])} onClose={() => {}} onCreated={created} onSettings={() => {}} />);
    expect(byTestId('new-project-sources')?.textContent).toContain('Loading official package sources…');
    expect(submit().disabled).toBe(true);
    await act(async () => sync.resolve({ updated: 2, warnings: [] }));
    await settle();
    expect(submit().disabled).toBe(false);
    expect(submit().textContent).toBe('Continue');

    await click(byTestId('project-type-world'));
    expect(byTestId<HTMLInputElement>('new-project-name')!.value).toBe('New World');
    await click(submit());
    await waitFor(() => byTestId('creation-package-list'));
    expect(shell.commands('workspace_creation_preview')).toEqual([{ recipeId: 'builtin:world', editorId: 'e1' }]);
    expect(byTestId('creation-package-list')!.textContent).toContain('VRChat SDK - Worlds');
    expect(byTestId('creation-package-list')!.textContent).toContain('Add Unity dependency com.unity.x 1.0.0.');
    expect(submit().textContent).toBe('Create project');

    // A new name keeps the preview; creation uses the current name.
    await type(byTestId<HTMLInputElement>('new-project-name')!, 'Hat');
    expect(submit().textContent).toBe('Create project');
    await click(submit());
    await waitFor(() => created.mock.calls.length > 0);
    expect(shell.commands('workspace_create')).toEqual([
      { recipeId: 'builtin:world', editorId: 'e1', destination: 'D:\\Projects\\Hat', fingerprint: 'f'.repeat(64) },
    ]);
  });

  it('offers only the VRChat editor for Avatar and World, any for Unity', async () => {
    installShell();
    await render(<NewProjectDialog data={data([editor('old', '2022.3.6f1')], '/p')} onClose={() => {}} onCreated={() => {}} onSettings={() => {}} />);
    await settle();
    const options = () => [...byTestId<HTMLSelectElement>('new-project-editor')!.options];
    expect(byTestId<HTMLSelectElement>('new-project-editor')!.value).toBe('');
    expect(options()[1].disabled).toBe(true);
    expect(document.body.textContent).toContain('VRChat requires Unity 2022.3.22f1.');
    await type(byTestId<HTMLInputElement>('new-project-name')!, 'My Avatar');
    await click(byTestId('project-type-blank'));
    expect(byTestId<HTMLInputElement>('new-project-name')!.value).toBe('My Avatar');
    expect(options()[1].disabled).toBe(false);
    expect(document.body.textContent).toContain('Add a Unity installation to continue.');
    await select(byTestId<HTMLSelectElement>('new-project-editor')!, 'old');
    expect(submit().disabled).toBe(false);
    await type(byTestId<HTMLInputElement>('new-project-name')!, 'Hat.');
    expect(document.body.textContent).toContain('so the project also opens on Windows.');
    expect(submit().disabled).toBe(true);
  });

  it('shows sync warnings and preview refusals as the error line; a new editor drops the preview', async () => {
    let refuse = true;
    installShell({
      repository_sync_defaults: () => ({ updated: 0, warnings: ['VRChat Curated: The server returned HTTP 503.'] }),
      workspace_creation_preview: () => {
        if (refuse) throw { code: 'editor_missing', message: 'Choose a registered Unity editor.' };
        return { changes: [], warnings: [], fingerprint: 'a'.repeat(64) };
      },
    });
    await render(
      <NewProjectDialog
        data={data([editor('e1', '2022.3.22f1'), editor('e2', '2022.3.22f1')], '/p')}
        onClose={() => {}}
        onCreated={() => {}}
        onSettings={() => {}}
      />,
    );
    await waitFor(() => byTestId('new-project-error'));
    expect(byTestId('new-project-error')!.textContent).toBe('VRChat Curated: The server returned HTTP 503.');
    await click(byTestId('project-type-blank'));
    await click(submit());
    await waitFor(() => byTestId('new-project-error')?.textContent === 'Choose a registered Unity editor.');
    expect(byTestId('creation-package-list')).toBeNull();
    // A changed name takes the refusal away; the sources' warning stays.
    await type(byTestId<HTMLInputElement>('new-project-name')!, 'Hat');
    expect(byTestId('new-project-error')!.textContent).toBe('VRChat Curated: The server returned HTTP 503.');
    refuse = false;
    await click(submit());
    await waitFor(() => byTestId('creation-package-list'));
    expect(byTestId('creation-package-list')!.textContent).toContain('Empty Unity project. No VRChat SDK.');
    await select(byTestId<HTMLSelectElement>('new-project-editor')!, 'e2');
    expect(byTestId('creation-package-list')).toBeNull();
    expect(submit().textContent).toBe('Continue');
  });
});
