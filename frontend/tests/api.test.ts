import { afterEach, describe, expect, it } from 'vitest';
import { DESKTOP_ONLY_MESSAGE, NOT_AVAILABLE_MESSAGE, api, dialogPaths, errorText, isDesktop } from '../src/api';
import { installShell, removeShell } from './support';

afterEach(removeShell);

// Method → command and argument keys in the order they must be sent.
const COMMANDS: [keyof typeof api, string, string[]][] = [
  ['noticesDirectory', 'notices_directory', []],
  ['cacheInventory', 'cache_inventory', []],
  ['clearCache', 'cache_clear', ['kind', 'fingerprint']],
  ['libraryRecovery', 'library_recovery_preview', []],
  ['restoreLibrary', 'library_recovery_apply', ['fingerprint']],
  ['updateStatus', 'update_status', []],
  ['checkUpdate', 'update_check', []],
  ['downloadUpdate', 'update_download', ['id']],
  ['stagedUpdate', 'update_staged', ['id']],
  ['installUpdate', 'update_install', ['id']],
  ['recoveryList', 'recovery_list', ['projectId']],
  ['previewRecovery', 'recovery_preview', ['projectId', 'id']],
  ['applyRecovery', 'recovery_apply', ['projectId', 'id', 'fingerprint', 'action']],
  ['focusEditor', 'editor_focus', ['projectId']],
  ['integrationStatus', 'integration_status', []],
  ['configureIntegration', 'integration_configure', ['choices']],
  ['removeIntegration', 'integration_remove', []],
  ['openWindowsDefaults', 'integration_defaults', []],
  ['inspectEditor', 'editor_inspect', ['path']],
  ['parseSourceLink', 'source_link_parse', ['input']],
  ['addSource', 'source_add', ['source', 'digest']],
  ['sourceList', 'source_list_preview', ['path']],
  ['exportSources', 'source_list_export', ['path', 'includeCredentials']],
  ['reorderSources', 'source_reorder', ['ids']],
  ['updateSource', 'source_update', ['id', 'name', 'headers']],
  ['addLocalFolder', 'local_package_folder', ['path']],
  ['openIncoming', 'incoming_open', ['input']],
  ['dismissIncoming', 'incoming_dismiss', ['id']],
  ['previewRecipeImport', 'recipe_import_preview', ['path']],
  ['importRecipeChecked', 'recipe_import_checked', ['path', 'fingerprint']],
  ['previewMigration', 'migration_preview', ['options']],
  ['applyMigration', 'migration_apply', ['options', 'fingerprint']],
  ['logs', 'diagnostics_logs', []],
  ['readLog', 'diagnostics_read', ['path']],
  ['reveal', 'path_reveal', ['path']],
  ['recipes', 'recipe_list', []],
  ['resolveRecipe', 'recipe_resolve', ['id']],
  ['saveRecipe', 'recipe_save', ['recipe']],
  ['removeRecipe', 'recipe_remove', ['id']],
  ['favoriteRecipe', 'recipe_favorite', ['id', 'value']],
  ['importRecipe', 'recipe_import', ['path']],
  ['exportRecipe', 'recipe_export', ['id', 'path']],
  ['previewCreation', 'workspace_creation_preview', ['recipeId', 'editorId']],
  ['createWorkspace', 'workspace_create', ['recipeId', 'editorId', 'destination', 'fingerprint']],
  ['checkpoint', 'checkpoint_create', ['projectId', 'label']],
  ['copyWorkspace', 'workspace_copy', ['projectId', 'destination']],
  ['inspectArchive', 'archive_inspect', ['path']],
  ['restoreArchive', 'archive_restore', ['path', 'destination']],
  ['forgetCheckpoint', 'checkpoint_forget', ['id', 'deleteArchive']],
  ['catalog', 'catalog_load', []],
  ['syncDefaultSources', 'repository_sync_defaults', []],
  ['previewRepository', 'repository_preview', ['source', 'headers']],
  ['checkRepository', 'repository_preview', ['source', 'headers', 'previewId']],
  ['cancelPreview', 'repository_preview_cancel', ['previewId']],
  ['addRepository', 'repository_add', ['source', 'headers', 'expectedDigest']],
  ['refreshRepository', 'repository_refresh', ['id']],
  ['configureRepository', 'repository_configure', ['id', 'enabled']],
  ['removeRepository', 'repository_remove', ['id']],
  ['addLocalPackage', 'local_package_add', ['path']],
  ['removeLocalPackage', 'local_package_remove', ['path']],
  ['basket', 'basket_get', ['projectId']],
  ['saveBasket', 'basket_save', ['projectId', 'requests']],
  ['prepareAllUpdates', 'basket_update_all', ['projectId']],
  ['reviewPackages', 'package_review', ['projectId', 'repair']],
  ['applyPackages', 'package_apply', ['planId']],
  ['operations', 'dispatch_list', []],
  ['cancelOperation', 'dispatch_cancel', ['id']],
  ['saveSetup', 'onboarding_save', ['preferences']],
  ['finishSetup', 'onboarding_finish', ['preferences']],
  ['discoverEditors', 'editor_discover', ['roots']],
  ['registerEditor', 'editor_register', ['path', 'version']],
  ['forgetEditor', 'editor_forget', ['id']],
  ['launchEditor', 'editor_launch', ['projectId', 'editorId']],
  ['editorSessions', 'editor_sessions', []],
  ['bootstrap', 'workspace_bootstrap', []],
  ['add', 'workspace_add', ['paths']],
  ['scan', 'workspace_discover', ['path']],
  ['importList', 'workspace_import_list', ['path']],
  ['update', 'workspace_update', ['id', 'patch']],
  ['forget', 'workspace_forget', ['id']],
  ['previewRecycle', 'workspace_recycle_preview', ['id']],
  ['recycle', 'workspace_recycle', ['id', 'fingerprint']],
  ['preferences', 'preferences_save', ['preferences']],
  ['collection', 'collection_save', ['id', 'name', 'color']],
  ['removeCollection', 'collection_remove', ['id']],
  ['libraryDisplay', 'library_display_save', ['display']],
  ['clearActivity', 'activity_clear', []],
];

describe('command methods', () => {
  it('cover the 86 application commands', () => {
    expect(new Set(COMMANDS.map(([, cmd]) => cmd)).size).toBe(86);
  });

  it.each(COMMANDS)('%s sends %s with its keys in order, values unchanged', async (method, cmd, keys) => {
    const shell = installShell({ [cmd]: () => ({ answer: cmd }) });
    const values = keys.map((key, index) => (key === 'patch' ? { name: `v${index}` } : `v${index}`));
    const result = await (api[method] as (...args: unknown[]) => Promise<unknown>)(...values);
    expect(result).toEqual({ answer: cmd });
    expect(shell.sent).toHaveLength(1);
    expect(shell.sent[0].cmd).toBe(cmd);
    expect(Object.keys(shell.sent[0].args)).toEqual(keys);
    if (method !== 'collection') expect(Object.values(shell.sent[0].args)).toEqual(values);
  });

  it('fill the parameters that were left out', async () => {
    const shell = installShell({
      editor_launch: () => null,
      editor_discover: () => null,
      package_review: () => null,
      collection_save: () => null,
    });
    await api.launchEditor('p1');
    await api.discoverEditors();
    await api.reviewPackages('p1');
    await api.collection('Favourites', '#ff00aa');
    await api.collection('Renamed', '#00ff00', 'c1');
    expect(shell.sent.map((entry) => entry.args)).toEqual([
      { projectId: 'p1', editorId: null },
      { roots: [] },
      { projectId: 'p1', repair: false },
      { id: null, name: 'Favourites', color: '#ff00aa' },
      { id: 'c1', name: 'Renamed', color: '#00ff00' },
    ]);
    expect(Object.keys(shell.sent[4].args)).toEqual(['id', 'name', 'color']);
  });

  it('hand back the back end rejection unchanged', async () => {
    const failure = { code: 'library_corrupt', message: 'The library cannot be read.' };
    installShell({
      workspace_bootstrap: () => {
        throw failure;
      },
    });
    await expect(api.bootstrap()).rejects.toBe(failure);
  });

  it('take the library request the shell sent before the scripts ran, once, failure included', async () => {
    const shell = installShell({ workspace_bootstrap: () => ({ answer: 'asked' }) });
    const offered: string[] = [];
    let early: Promise<unknown> | null = Promise.resolve({ answer: 'early' });
    shell.bridge.early = (cmd) => {
      offered.push(cmd);
      const answer = cmd === 'workspace_bootstrap' ? early : null;
      early = null;
      return answer ?? undefined;
    };
    await expect(api.bootstrap()).resolves.toEqual({ answer: 'early' });
    await expect(api.bootstrap()).resolves.toEqual({ answer: 'asked' });
    expect(shell.commands('workspace_bootstrap')).toHaveLength(1);
    // Only the library view comes early; every other command asks.
    await expect(api.editorSessions()).resolves.toEqual([]);
    expect(offered).toEqual(['workspace_bootstrap', 'workspace_bootstrap']);

    const failure = { code: 'library_corrupt', message: 'The library cannot be read.' };
    const rejected = Promise.reject(failure);
    rejected.catch(() => {});
    let pending: Promise<unknown> | undefined = rejected;
    shell.bridge.early = () => {
      const answer = pending;
      pending = undefined;
      return answer;
    };
    await expect(api.bootstrap()).rejects.toBe(failure);
  });

  it('refuse outside the desktop application without sending anything', async () => {
    expect(isDesktop()).toBe(false);
    await expect(api.bootstrap()).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
    expect(DESKTOP_ONLY_MESSAGE).toBe('Open Quenlow from its desktop application to access your local workspaces.');

    // A global that lacks the desktop marker is no desktop either.
    const shell = installShell();
    (shell.bridge as { desktop: unknown }).desktop = 'yes';
    expect(isDesktop()).toBe(false);
    await expect(api.reveal('/tmp')).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
    expect(shell.bridge.invoke).not.toHaveBeenCalled();
  });
});

describe('errorText', () => {
  it.each([
    [{ code: 'reveal_path', message: 'That file or folder is no longer available.' }, 'That file or folder is no longer available.'],
    ['Command editor_discover not found', NOT_AVAILABLE_MESSAGE],
    [new Error('Command repository_sync_defaults not found'), NOT_AVAILABLE_MESSAGE],
    ['Command plugin:window|close not allowed by ACL', 'Command plugin:window|close not allowed by ACL'],
    [{ code: 'x', message: 'Command names like editor_discover are fine inside a longer text' }, 'Command names like editor_discover are fine inside a longer text'],
    [new Error('boom'), 'boom'],
    [{ message: 42 }, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
    [7, '7'],
  ])('%j shows as %j', (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('event subscriptions', () => {
  it('listen with a lasting callback and unlisten in order', async () => {
    const shell = installShell();
    const seen: unknown[] = [];
    const release = await api.onWorkspaceChanged((event) => seen.push(event.payload));
    const listen = shell.commands('plugin:event|listen')[0];
    expect(listen).toEqual({ event: 'quenlow:workspace-changed', target: { kind: 'Any' }, handler: expect.any(Number) });
    shell.emit('quenlow:workspace-changed', null);
    shell.emit('quenlow:incoming-error', 'ignored');
    expect(seen).toEqual([null]);

    await release();
    expect(shell.callbacks.has(listen.handler as number)).toBe(false);
    expect(shell.commands('plugin:event|unlisten')).toEqual([{ event: 'quenlow:workspace-changed', eventId: 101 }]);
    await release();
    expect(shell.commands('plugin:event|unlisten')).toHaveLength(1);
  });

  it('drop the callback when the listen request fails', async () => {
    const shell = installShell({
      'plugin:event|listen': () => {
        throw 'Command plugin:event|listen not allowed by ACL';
      },
    });
    await expect(api.onIncoming(() => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(shell.callbacks.size).toBe(0);
  });

  it('resolve with a do-nothing release outside the desktop', async () => {
    const release = await api.onIncoming(() => {});
    await expect(release()).resolves.toBeUndefined();
  });
});

describe('dialogs', () => {
  it('send frozen options with the fixed titles and filters', async () => {
    const shell = installShell({ 'plugin:dialog|open': () => null, 'plugin:dialog|save': () => '/tmp/out.quenlowsources' });
    await expect(api.chooseSources()).resolves.toBeNull();
    await expect(api.saveSourcesPath()).resolves.toBe('/tmp/out.quenlowsources');
    await api.chooseFolders();
    await api.chooseEditor();
    const [open, save, folders, editor] = shell.sent;
    expect(open).toEqual({
      cmd: 'plugin:dialog|open',
      args: {
        options: {
          multiple: false,
          directory: false,
          title: 'Review a repository list',
          filters: [{ name: 'Quenlow & companion repository lists', extensions: ['quenlowsources', 'alcomrepositories', 'json', 'txt'] }],
        },
      },
    });
    expect(Object.isFrozen(open.args.options)).toBe(true);
    expect(save.args.options).toEqual({
      title: 'Export your sources',
      defaultPath: 'My sources.quenlowsources',
      filters: [{ name: 'Quenlow source list', extensions: ['quenlowsources'] }],
    });
    expect(folders.args.options).toMatchObject({ multiple: true, directory: true, title: 'Add Unity workspaces' });
    expect(editor.args.options).toMatchObject({ multiple: false, directory: false, title: 'Choose the Unity editor executable', filters: [] });
  });

  it('are not guarded by the desktop test but fail without a bridge', async () => {
    const shell = installShell({ 'plugin:dialog|open': () => ['/a', '/b'] });
    (shell.bridge as { desktop: unknown }).desktop = false;
    await expect(api.chooseAssets()).resolves.toEqual(['/a', '/b']);
    removeShell();
    await expect(api.chooseFolder()).rejects.toBeInstanceOf(Error);
  });

  it('read a single answer as a list of one', () => {
    expect(dialogPaths(null)).toEqual([]);
    expect(dialogPaths('/a')).toEqual(['/a']);
    expect(dialogPaths(['/a', '/b'])).toEqual(['/a', '/b']);
  });
});
