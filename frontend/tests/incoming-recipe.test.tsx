import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import type { Incoming } from '../src/types/inbox';
import type { RecipeImportPreview } from '../src/types/recipes';
import { allByTestId, bootstrap, byTestId, click, clickFor, deferred, installShell, removeShell, render, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

const ITEM: Incoming = {
  id: 'r1',
  receivedAt: '2024-05-01T10:00:00+00:00',
  kind: 'recipe',
  label: 'Base.alcomtemplate',
  data: { path: '/home/ana/Base.alcomtemplate' },
  error: null,
};

function preview(overrides: Partial<RecipeImportPreview['resolved']> = {}): RecipeImportPreview {
  return {
    recipe: {
      id: '',
      name: 'Base',
      description: '',
      kind: 'custom',
      unityRange: null,
      parentId: 'builtin:avatar',
      packages: { 'com.tools.x': '^1.0.0' },
      assets: ['/home/ana/Shaders.unitypackage'],
      favorite: false,
      exactEditor: null,
      sourceProject: null,
      importedFrom: 'com.example.base',
    },
    resolved: {
      id: 'throw-away',
      name: 'Base',
      kind: 'avatar',
      description: '',
      unityRange: '*',
      exactEditor: '2022.3.22f1',
      packages: { 'com.tools.x': '>=1.0.0 <2.0.0-0', 'com.vrchat.avatars': '*' },
      assets: ['/home/ana/Shaders.unitypackage'],
      sourceProject: null,
      chain: ['Avatar', 'Base'],
      warnings: ['Unity asset package is missing: /home/ana/Shaders.unitypackage'],
      ...overrides,
    },
    fingerprint: 'f'.repeat(64),
  };
}

function recipeShell(answer: () => unknown) {
  let inbox = [ITEM];
  let revision = 1;
  return installShell({
    workspace_bootstrap: () => bootstrap(revision, { incoming: inbox }),
    incoming_dismiss: (args) => {
      inbox = inbox.filter((entry) => entry.id !== args.id);
      revision += 1;
      return null;
    },
    recipe_import_preview: answer,
  });
}

describe('inbox recipe panel', () => {
  it('shows what the import adds, imports with the reviewed fingerprint and dismisses the item', async () => {
    const shell = recipeShell(() => preview());
    const imported = deferred<string>();
    shell.handlers.recipe_import_checked = () => imported.promise;
    await render(<App />);
    const panel = await waitFor(() => byTestId('incoming-recipe-name') && byTestId('incoming-recipe'), 'the preview');
    expect(shell.commands('recipe_import_preview')).toEqual([{ path: '/home/ana/Base.alcomtemplate' }]);
    expect(panel.textContent).toContain('IMPORT TEMPLATE');
    expect(panel.textContent).toContain('Imported project template.');
    expect(byTestId('incoming-recipe-chain')?.textContent).toBe('Avatar → Base');
    expect(byTestId('incoming-recipe-facts')?.textContent).toBe('2 package requirements1 asset referenceUnity 2022.3.22f1');
    expect(allByTestId('incoming-package-rule').map((row) => row.textContent)).toEqual([
      'com.tools.x>=1.0.0 <2.0.0-0',
      'com.vrchat.avatars*',
    ]);
    expect(allByTestId('incoming-asset-reference').map((row) => row.textContent)).toEqual(['/home/ana/Shaders.unitypackage']);
    expect(panel.querySelector('.review-warning')?.textContent).toContain('Unity asset package is missing: /home/ana/Shaders.unitypackage');

    await click(byTestId('incoming-recipe-import'));
    expect(shell.commands('recipe_import_checked')).toEqual([{ path: '/home/ana/Base.alcomtemplate', fingerprint: 'f'.repeat(64) }]);
    // Busy while importing: nothing else can be pressed.
    expect(byTestId<HTMLButtonElement>('incoming-recipe-import')?.disabled).toBe(true);
    expect(byTestId<HTMLButtonElement>('inbox-dismiss')?.disabled).toBe(true);
    imported.resolve('5f0c9a4e-3b1d-4c1a-9b7e-2a6f1d3c4b5a');
    await waitFor(() => !byTestId('inbox-dialog'), 'the dialog to close');
    expect(shell.commands('incoming_dismiss')).toEqual([{ id: 'r1' }]);
  });

  it('keeps the preview and shows why when the import is refused', async () => {
    const shell = recipeShell(() => preview({ exactEditor: null, unityRange: '>=2022.3.0', packages: { 'com.a': '*' }, assets: [], warnings: [] }));
    shell.handlers.recipe_import_checked = () => {
      throw { code: 'recipe_changed', message: 'The recipe file or its inherited requirements changed after your review. Review it again.' };
    };
    await render(<App />);
    await waitFor(() => byTestId('incoming-recipe-name'), 'the preview');
    expect(byTestId('incoming-recipe-facts')?.textContent).toBe('1 package requirement0 asset referencesUnity >=2022.3.0');
    await clickFor(() => byTestId('incoming-recipe-import'), () => byTestId('incoming-recipe-error'), 'the refusal');
    expect(byTestId('incoming-recipe-error')?.textContent).toBe(
      'The recipe file or its inherited requirements changed after your review. Review it again.',
    );
    expect(byTestId('incoming-recipe-name')?.textContent).toBe('Base');
    expect(byTestId<HTMLButtonElement>('incoming-recipe-import')?.disabled).toBe(false);
    expect(shell.commands('incoming_dismiss')).toEqual([]);
  });

  it('shows a failed preview alone and leaves the footer usable', async () => {
    recipeShell(() => {
      throw { code: 'template_parent', message: 'Import this template’s custom parent before importing the child.' };
    });
    await render(<App />);
    const error = await waitFor(() => byTestId('incoming-recipe-error'), 'the failure');
    expect(error.textContent).toBe('Import this template’s custom parent before importing the child.');
    expect(byTestId('incoming-recipe-import')).toBeNull();
    expect(byTestId<HTMLButtonElement>('inbox-dismiss')?.disabled).toBe(false);
  });
});
