// The page's one road to the back end. Every method is a thin mapping from a
// call to one shell request: no state, no cache, no validation, no retry.
import type { CacheCategory } from './types/cache';
import type { CommandArgs, CommandName, CommandResult, DialogResult } from './types/commands';
import type { IntegrationChoices } from './types/integration';
import type { LibraryDisplay, Preferences } from './types/library';
import type { PackageRequest } from './types/packages';
import type { MigrationOptions, ProjectPatch } from './types/projects';
import type { Recipe } from './types/recipes';
import type { SourceSpec } from './types/sources';

/** What the desktop shell defines on the page's global object before any script runs. */
export interface DesktopBridge {
  desktop: true;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  callback(fn: (value: unknown) => void, once: boolean): number;
  uncallback(id: number): void;
  /** The pending answer of a request the shell sent for the page before its scripts ran; handed out once. */
  early?(cmd: string): Promise<unknown> | undefined;
  /** Tells the shell that the first view is rendered; the shell shows the page from then on. */
  ready?(): void;
}

declare global {
  interface Window {
    __QUENLOW__?: DesktopBridge;
  }
}

export const DESKTOP_ONLY_MESSAGE = 'Open Quenlow from its desktop application to access your local workspaces.';

function bridge(): DesktopBridge | undefined {
  return (globalThis as { __QUENLOW__?: DesktopBridge }).__QUENLOW__;
}

/** True inside the desktop application, false in an ordinary browser. */
export function isDesktop(): boolean {
  const shell = bridge();
  return typeof shell === 'object' && shell !== null && shell.desktop === true;
}

export const NOT_AVAILABLE_MESSAGE = 'This feature isn’t available in this version of Quenlow yet.';

// The shell's answer for a command this build does not have.
const MISSING_COMMAND = /^Command \S+ not found$/;

function rawText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    return String((failure as { message: unknown }).message);
  }
  return String(failure);
}

/** True when the failure says the back end has no such command (yet). */
export function isMissingCommand(failure: unknown): boolean {
  return MISSING_COMMAND.test(rawText(failure));
}

/**
 * The text a page shows for any failure: a back-end error shows its message,
 * never its code, and a missing command says so in plain words, not by name.
 */
export function errorText(failure: unknown): string {
  return isMissingCommand(failure) ? NOT_AVAILABLE_MESSAGE : rawText(failure);
}

// A command without arguments may leave them out.
type ArgsParameter<K extends CommandName> = [keyof CommandArgs<K>] extends [never] ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

// The shell hands back parsed JSON; the command map (or a dialog's own
// answer type) is what gives it a type. The page's one cast of an answer.
function answer<T>(pending: Promise<unknown>): Promise<T> {
  return pending as Promise<T>;
}

function call<K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  if (!isDesktop()) return Promise.reject(new Error(DESKTOP_ONLY_MESSAGE));
  return answer<CommandResult<K>>(bridge()!.invoke(cmd, args ?? {}));
}

// The shell asks for the first library view while the page's scripts still
// load; the page's first bootstrap takes that answer rather than asking again.
function callOnce<K extends CommandName>(cmd: K, ...args: ArgsParameter<K>): Promise<CommandResult<K>> {
  const early = isDesktop() ? bridge()!.early?.(cmd) : undefined;
  return early ? answer<CommandResult<K>>(early) : call(cmd, ...args);
}

export type Unsubscribe = () => Promise<void>;
export type EventHandler = (event: { event: string; id: number; payload: unknown }) => void;
export type ListenTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string };

async function subscribe(event: string, handler: EventHandler, label?: string): Promise<Unsubscribe> {
  if (!isDesktop()) return async () => {};
  const shell = bridge()!;
  const target: ListenTarget = label === undefined ? { kind: 'Any' } : { kind: 'AnyLabel', label };
  const handlerId = shell.callback(handler as (value: unknown) => void, false);
  let eventId: unknown;
  try {
    eventId = await shell.invoke('plugin:event|listen', { event, target, handler: handlerId });
  } catch (failure) {
    shell.uncallback(handlerId);
    throw failure;
  }
  let released = false;
  return async () => {
    if (released) return;
    released = true;
    shell.uncallback(handlerId);
    await shell.invoke('plugin:event|unlisten', { event, eventId });
  };
}

interface DialogFilter {
  name: string;
  extensions: string[];
}

// The dialogs are deliberately not guarded: outside the desktop they fail
// because the bridge is missing, and the page shows that failure.
async function openDialog(options: { multiple: boolean; directory: boolean; title: string; filters: DialogFilter[] }): Promise<DialogResult> {
  const shell = bridge();
  if (!shell) throw new Error('The desktop bridge is not available.');
  return answer<DialogResult>(shell.invoke('plugin:dialog|open', { options: Object.freeze(options) }));
}

async function saveDialog(options: { title: string; defaultPath: string; filters: DialogFilter[] }): Promise<string | null> {
  const shell = bridge();
  if (!shell) throw new Error('The desktop bridge is not available.');
  return answer<string | null>(shell.invoke('plugin:dialog|save', { options: Object.freeze(options) }));
}

/** A dialog answer for several entries as a list (a single path is a list of one). */
export function dialogPaths(result: DialogResult): string[] {
  if (result === null || result === undefined) return [];
  return Array.isArray(result) ? result : [result];
}

export const api = {
  noticesDirectory: () => call('notices_directory'),
  cacheInventory: () => call('cache_inventory'),
  clearCache: (kind: CacheCategory['kind'], fingerprint: string) => call('cache_clear', { kind, fingerprint }),
  libraryRecovery: () => call('library_recovery_preview'),
  restoreLibrary: (fingerprint: string) => call('library_recovery_apply', { fingerprint }),
  updateStatus: () => call('update_status'),
  checkUpdate: () => call('update_check'),
  downloadUpdate: (id: string) => call('update_download', { id }),
  stagedUpdate: (id: string) => call('update_staged', { id }),
  installUpdate: (id: string) => call('update_install', { id }),
  recoveryList: (projectId: string | null) => call('recovery_list', { projectId }),
  previewRecovery: (projectId: string, id: string) => call('recovery_preview', { projectId, id }),
  applyRecovery: (projectId: string, id: string, fingerprint: string, action: 'restore' | 'keep-current') =>
    call('recovery_apply', { projectId, id, fingerprint, action }),
  focusEditor: (projectId: string) => call('editor_focus', { projectId }),
  integrationStatus: () => call('integration_status'),
  configureIntegration: (choices: IntegrationChoices) => call('integration_configure', { choices }),
  removeIntegration: () => call('integration_remove'),
  openWindowsDefaults: () => call('integration_defaults'),
  inspectEditor: (path: string) => call('editor_inspect', { path }),
  parseSourceLink: (input: string) => call('source_link_parse', { input }),
  addSource: (source: SourceSpec, digest: string) => call('source_add', { source, digest }),
  sourceList: (path: string) => call('source_list_preview', { path }),
  exportSources: (path: string, includeCredentials: boolean) => call('source_list_export', { path, includeCredentials }),
  reorderSources: (ids: string[]) => call('source_reorder', { ids }),
  updateSource: (id: string, name: string, headers: Record<string, string>) => call('source_update', { id, name, headers }),
  addLocalFolder: (path: string) => call('local_package_folder', { path }),
  openIncoming: (input: string) => call('incoming_open', { input }),
  dismissIncoming: (id: string) => call('incoming_dismiss', { id }),
  previewRecipeImport: (path: string) => call('recipe_import_preview', { path }),
  importRecipeChecked: (path: string, fingerprint: string) => call('recipe_import_checked', { path, fingerprint }),
  previewMigration: (options: MigrationOptions) => call('migration_preview', { options }),
  applyMigration: (options: MigrationOptions, fingerprint: string) => call('migration_apply', { options, fingerprint }),
  logs: () => call('diagnostics_logs'),
  readLog: (path: string) => call('diagnostics_read', { path }),
  reveal: (path: string) => call('path_reveal', { path }),
  recipes: () => call('recipe_list'),
  resolveRecipe: (id: string) => call('recipe_resolve', { id }),
  saveRecipe: (recipe: Recipe) => call('recipe_save', { recipe }),
  removeRecipe: (id: string) => call('recipe_remove', { id }),
  favoriteRecipe: (id: string, value: boolean) => call('recipe_favorite', { id, value }),
  importRecipe: (path: string) => call('recipe_import', { path }),
  exportRecipe: (id: string, path: string) => call('recipe_export', { id, path }),
  previewCreation: (recipeId: string, editorId: string) => call('workspace_creation_preview', { recipeId, editorId }),
  createWorkspace: (recipeId: string, editorId: string, destination: string, fingerprint: string) =>
    call('workspace_create', { recipeId, editorId, destination, fingerprint }),
  checkpoint: (projectId: string, label: string) => call('checkpoint_create', { projectId, label }),
  copyWorkspace: (projectId: string, destination: string) => call('workspace_copy', { projectId, destination }),
  inspectArchive: (path: string) => call('archive_inspect', { path }),
  restoreArchive: (path: string, destination: string) => call('archive_restore', { path, destination }),
  forgetCheckpoint: (id: string, deleteArchive: boolean) => call('checkpoint_forget', { id, deleteArchive }),
  catalog: () => call('catalog_load'),
  syncDefaultSources: () => call('repository_sync_defaults'),
  previewRepository: (source: string, headers: Record<string, string>) => call('repository_preview', { source, headers }),
  /** A preview that cancelPreview with the same id ends at once. */
  checkRepository: (source: string, headers: Record<string, string>, previewId: string) =>
    call('repository_preview', { source, headers, previewId }),
  cancelPreview: (previewId: string) => call('repository_preview_cancel', { previewId }),
  addRepository: (source: string, headers: Record<string, string>, expectedDigest: string) =>
    call('repository_add', { source, headers, expectedDigest }),
  refreshRepository: (id: string) => call('repository_refresh', { id }),
  configureRepository: (id: string, enabled: boolean) => call('repository_configure', { id, enabled }),
  removeRepository: (id: string) => call('repository_remove', { id }),
  addLocalPackage: (path: string) => call('local_package_add', { path }),
  removeLocalPackage: (path: string) => call('local_package_remove', { path }),
  basket: (projectId: string) => call('basket_get', { projectId }),
  saveBasket: (projectId: string, requests: PackageRequest[]) => call('basket_save', { projectId, requests }),
  prepareAllUpdates: (projectId: string) => call('basket_update_all', { projectId }),
  reviewPackages: (projectId: string, repair: boolean = false) => call('package_review', { projectId, repair }),
  applyPackages: (planId: string) => call('package_apply', { planId }),
  operations: () => call('dispatch_list'),
  cancelOperation: (id: string) => call('dispatch_cancel', { id }),
  saveSetup: (preferences: Preferences) => call('onboarding_save', { preferences }),
  finishSetup: (preferences: Preferences) => call('onboarding_finish', { preferences }),
  discoverEditors: (roots: string[] = []) => call('editor_discover', { roots }),
  registerEditor: (path: string, version: string) => call('editor_register', { path, version }),
  forgetEditor: (id: string) => call('editor_forget', { id }),
  launchEditor: (projectId: string, editorId: string | null = null) => call('editor_launch', { projectId, editorId }),
  editorSessions: () => call('editor_sessions'),
  bootstrap: () => callOnce('workspace_bootstrap'),
  add: (paths: string[]) => call('workspace_add', { paths }),
  scan: (path: string) => call('workspace_discover', { path }),
  importList: (path: string) => call('workspace_import_list', { path }),
  update: (id: string, patch: ProjectPatch) => call('workspace_update', { id, patch }),
  forget: (id: string) => call('workspace_forget', { id }),
  previewRecycle: (id: string) => call('workspace_recycle_preview', { id }),
  recycle: (id: string, fingerprint: string) => call('workspace_recycle', { id, fingerprint }),
  preferences: (preferences: Preferences) => call('preferences_save', { preferences }),
  // Parameters come name-first; a new collection leaves the id out.
  collection: (name: string, color: string, id: string | null = null) => call('collection_save', { id, name, color }),
  removeCollection: (id: string) => call('collection_remove', { id }),
  libraryDisplay: (display: LibraryDisplay) => call('library_display_save', { display }),
  clearActivity: () => call('activity_clear'),

  chooseSources: () =>
    openDialog({
      multiple: false,
      directory: false,
      title: 'Review a repository list',
      filters: [{ name: 'Quenlow & companion repository lists', extensions: ['quenlowsources', 'alcomrepositories', 'json', 'txt'] }],
    }),
  saveSourcesPath: () =>
    saveDialog({
      title: 'Export your sources',
      defaultPath: 'My sources.quenlowsources',
      filters: [{ name: 'Quenlow source list', extensions: ['quenlowsources'] }],
    }),
  chooseRecipe: () =>
    openDialog({
      multiple: false,
      directory: false,
      title: 'Import a recipe',
      filters: [{ name: 'Quenlow recipes & companion templates', extensions: ['quenlowrecipe', 'alcomtemplate', 'json'] }],
    }),
  saveRecipePath: () =>
    saveDialog({
      title: 'Export a recipe',
      defaultPath: 'My recipe.quenlowrecipe',
      filters: [{ name: 'Quenlow recipe', extensions: ['quenlowrecipe'] }],
    }),
  chooseAssets: () =>
    openDialog({
      multiple: true,
      directory: false,
      title: 'Choose Unity asset packages',
      filters: [{ name: 'Unity asset packages', extensions: ['unitypackage'] }],
    }),
  chooseArchive: () =>
    openDialog({
      multiple: false,
      directory: false,
      title: 'Choose a checkpoint archive',
      filters: [{ name: 'ZIP checkpoint', extensions: ['zip'] }],
    }),
  chooseEditor: () => openDialog({ multiple: false, directory: false, title: 'Choose the Unity editor executable', filters: [] }),
  chooseFolders: () => openDialog({ multiple: true, directory: true, title: 'Add Unity workspaces', filters: [] }),
  chooseFolder: () => openDialog({ multiple: false, directory: true, title: 'Choose a folder', filters: [] }),
  chooseList: () =>
    openDialog({
      multiple: false,
      directory: false,
      title: 'Import a project list',
      filters: [{ name: 'Companion project list', extensions: ['json'] }],
    }),

  onIncoming: (handler: EventHandler) => subscribe('quenlow:incoming', handler),
  onWorkspaceChanged: (handler: EventHandler) => subscribe('quenlow:workspace-changed', handler),
};

export type Api = typeof api;
