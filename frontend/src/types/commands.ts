// The one map of back-end commands: every command the page calls, its
// argument object and its answer. The answers' shapes live beside this file,
// one file a subsystem; only the fields the page uses are listed, everything
// else passes through untouched.
import type { CacheCategory, CacheClearResult, CacheInventory } from './cache';
import type { LogFile, LogText } from './diagnostics';
import type { Operation } from './dispatch';
import type { EditorDiscovery, EditorInstallation, EditorSession } from './editors';
import type { IntegrationChoices, IntegrationStatus } from './integration';
import type { BootstrapResult, LibraryDisplay, LibraryRecoveryReview, LibraryRestoreResult, Preferences } from './library';
import type { BasketPlan, CatalogView, PackageRequest, ReviewPlan } from './packages';
import type { ImportResult, MigrationOptions, MigrationPlan, ProjectPatch, RecycleResult, RecycleReview } from './projects';
import type { CreationPreview, Recipe, RecipeImportPreview, ResolvedRecipe } from './recipes';
import type { RecoveryList, RecoveryReview } from './recovery';
import type { RepositoryPreview, SourceSpec, SyncResult } from './sources';
import type { StagedUpdate, UpdateCheck, UpdateStatus } from './updates';
import type { ArchiveInspection } from './vault';

export interface AppError {
  code: string;
  message: string;
}

/** A native dialog answer: null when cancelled, a path, or a list of paths. */
export type DialogResult = string | string[] | null;

type NoArgs = Record<never, never>;
type Command<A, R> = { args: A; result: R };

/**
 * Every back-end command the page calls: its argument object and its answer.
 * Long operations answer their Dispatch id; "null" answers carry nothing.
 */
export interface Commands {
  notices_directory: Command<NoArgs, string>;
  cache_inventory: Command<NoArgs, CacheInventory>;
  cache_clear: Command<{ kind: CacheCategory['kind']; fingerprint: string }, CacheClearResult>;
  library_recovery_preview: Command<NoArgs, LibraryRecoveryReview>;
  library_recovery_apply: Command<{ fingerprint: string }, LibraryRestoreResult>;
  update_status: Command<NoArgs, UpdateStatus>;
  update_check: Command<NoArgs, UpdateCheck>;
  update_download: Command<{ id: string }, string>;
  update_staged: Command<{ id: string }, StagedUpdate>;
  update_install: Command<{ id: string }, null>;
  recovery_list: Command<{ projectId: string | null }, RecoveryList>;
  recovery_preview: Command<{ projectId: string; id: string }, RecoveryReview>;
  recovery_apply: Command<{ projectId: string; id: string; fingerprint: string; action: 'restore' | 'keep-current' }, string>;
  editor_focus: Command<{ projectId: string }, null>;
  integration_status: Command<NoArgs, IntegrationStatus>;
  integration_configure: Command<{ choices: IntegrationChoices }, IntegrationStatus>;
  integration_remove: Command<NoArgs, IntegrationStatus>;
  integration_defaults: Command<NoArgs, null>;
  editor_inspect: Command<{ path: string }, EditorInstallation>;
  source_link_parse: Command<{ input: string }, SourceSpec>;
  source_add: Command<{ source: SourceSpec; digest: string }, string>;
  source_list_preview: Command<{ path: string }, SourceSpec[]>;
  source_list_export: Command<{ path: string; includeCredentials: boolean }, null>;
  source_reorder: Command<{ ids: string[] }, null>;
  source_update: Command<{ id: string; name: string; headers: Record<string, string> }, null>;
  local_package_folder: Command<{ path: string }, ImportResult>;
  incoming_open: Command<{ input: string }, null>;
  incoming_dismiss: Command<{ id: string }, null>;
  recipe_import_preview: Command<{ path: string }, RecipeImportPreview>;
  recipe_import_checked: Command<{ path: string; fingerprint: string }, string>;
  migration_preview: Command<{ options: MigrationOptions }, MigrationPlan>;
  migration_apply: Command<{ options: MigrationOptions; fingerprint: string }, string>;
  diagnostics_logs: Command<NoArgs, LogFile[]>;
  diagnostics_read: Command<{ path: string }, LogText>;
  path_reveal: Command<{ path: string }, null>;
  recipe_list: Command<NoArgs, Recipe[]>;
  recipe_resolve: Command<{ id: string }, ResolvedRecipe>;
  recipe_save: Command<{ recipe: Recipe }, string>;
  recipe_remove: Command<{ id: string }, null>;
  recipe_favorite: Command<{ id: string; value: boolean }, null>;
  recipe_import: Command<{ path: string }, string>;
  recipe_export: Command<{ id: string; path: string }, null>;
  workspace_creation_preview: Command<{ recipeId: string; editorId: string }, CreationPreview>;
  workspace_create: Command<{ recipeId: string; editorId: string; destination: string; fingerprint: string }, string>;
  checkpoint_create: Command<{ projectId: string; label: string }, string>;
  workspace_copy: Command<{ projectId: string; destination: string }, string>;
  archive_inspect: Command<{ path: string }, ArchiveInspection>;
  archive_restore: Command<{ path: string; destination: string }, string>;
  checkpoint_forget: Command<{ id: string; deleteArchive: boolean }, null>;
  catalog_load: Command<NoArgs, CatalogView>;
  repository_sync_defaults: Command<NoArgs, SyncResult>;
  repository_preview: Command<{ source: string; headers: Record<string, string>; previewId?: string }, RepositoryPreview>;
  repository_preview_cancel: Command<{ previewId: string }, null>;
  repository_add: Command<{ source: string; headers: Record<string, string>; expectedDigest: string }, string>;
  repository_refresh: Command<{ id: string }, null>;
  repository_configure: Command<{ id: string; enabled: boolean }, null>;
  repository_remove: Command<{ id: string }, null>;
  local_package_add: Command<{ path: string }, null>;
  local_package_remove: Command<{ path: string }, null>;
  basket_get: Command<{ projectId: string }, PackageRequest[]>;
  basket_save: Command<{ projectId: string; requests: PackageRequest[] }, null>;
  basket_update_all: Command<{ projectId: string }, BasketPlan>;
  package_review: Command<{ projectId: string; repair: boolean }, ReviewPlan>;
  package_apply: Command<{ planId: string }, string>;
  dispatch_list: Command<NoArgs, Operation[]>;
  dispatch_cancel: Command<{ id: string }, null>;
  onboarding_save: Command<{ preferences: Preferences }, null>;
  onboarding_finish: Command<{ preferences: Preferences }, null>;
  editor_discover: Command<{ roots: string[] }, EditorDiscovery>;
  editor_register: Command<{ path: string; version: string }, string>;
  editor_forget: Command<{ id: string }, null>;
  editor_launch: Command<{ projectId: string; editorId: string | null }, EditorSession>;
  editor_sessions: Command<NoArgs, EditorSession[]>;
  workspace_bootstrap: Command<NoArgs, BootstrapResult>;
  workspace_add: Command<{ paths: string[] }, ImportResult>;
  workspace_discover: Command<{ path: string }, string[]>;
  workspace_import_list: Command<{ path: string }, ImportResult>;
  workspace_update: Command<{ id: string; patch: ProjectPatch }, null>;
  workspace_forget: Command<{ id: string }, null>;
  workspace_recycle_preview: Command<{ id: string }, RecycleReview>;
  workspace_recycle: Command<{ id: string; fingerprint: string }, RecycleResult>;
  preferences_save: Command<{ preferences: Preferences }, null>;
  collection_save: Command<{ id: string | null; name: string; color: string }, string>;
  collection_remove: Command<{ id: string }, null>;
  library_display_save: Command<{ display: LibraryDisplay }, null>;
  activity_clear: Command<NoArgs, null>;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

type ArgumentKey<K extends CommandName> = keyof CommandArgs<K> & string;

/**
 * The argument keys of every command, for the test that holds them against
 * the back end's command table. The compiler keeps this list and the map
 * above in step: a command or key missing from either side fails to build.
 */
export const COMMAND_ARGUMENT_KEYS = {
  notices_directory: [],
  cache_inventory: [],
  cache_clear: ['kind', 'fingerprint'],
  library_recovery_preview: [],
  library_recovery_apply: ['fingerprint'],
  update_status: [],
  update_check: [],
  update_download: ['id'],
  update_staged: ['id'],
  update_install: ['id'],
  recovery_list: ['projectId'],
  recovery_preview: ['projectId', 'id'],
  recovery_apply: ['projectId', 'id', 'fingerprint', 'action'],
  editor_focus: ['projectId'],
  integration_status: [],
  integration_configure: ['choices'],
  integration_remove: [],
  integration_defaults: [],
  editor_inspect: ['path'],
  source_link_parse: ['input'],
  source_add: ['source', 'digest'],
  source_list_preview: ['path'],
  source_list_export: ['path', 'includeCredentials'],
  source_reorder: ['ids'],
  source_update: ['id', 'name', 'headers'],
  local_package_folder: ['path'],
  incoming_open: ['input'],
  incoming_dismiss: ['id'],
  recipe_import_preview: ['path'],
  recipe_import_checked: ['path', 'fingerprint'],
  migration_preview: ['options'],
  migration_apply: ['options', 'fingerprint'],
  diagnostics_logs: [],
  diagnostics_read: ['path'],
  path_reveal: ['path'],
  recipe_list: [],
  recipe_resolve: ['id'],
  recipe_save: ['recipe'],
  recipe_remove: ['id'],
  recipe_favorite: ['id', 'value'],
  recipe_import: ['path'],
  recipe_export: ['id', 'path'],
  workspace_creation_preview: ['recipeId', 'editorId'],
  workspace_create: ['recipeId', 'editorId', 'destination', 'fingerprint'],
  checkpoint_create: ['projectId', 'label'],
  workspace_copy: ['projectId', 'destination'],
  archive_inspect: ['path'],
  archive_restore: ['path', 'destination'],
  checkpoint_forget: ['id', 'deleteArchive'],
  catalog_load: [],
  repository_sync_defaults: [],
  repository_preview: ['source', 'headers', 'previewId'],
  repository_preview_cancel: ['previewId'],
  repository_add: ['source', 'headers', 'expectedDigest'],
  repository_refresh: ['id'],
  repository_configure: ['id', 'enabled'],
  repository_remove: ['id'],
  local_package_add: ['path'],
  local_package_remove: ['path'],
  basket_get: ['projectId'],
  basket_save: ['projectId', 'requests'],
  basket_update_all: ['projectId'],
  package_review: ['projectId', 'repair'],
  package_apply: ['planId'],
  dispatch_list: [],
  dispatch_cancel: ['id'],
  onboarding_save: ['preferences'],
  onboarding_finish: ['preferences'],
  editor_discover: ['roots'],
  editor_register: ['path', 'version'],
  editor_forget: ['id'],
  editor_launch: ['projectId', 'editorId'],
  editor_sessions: [],
  workspace_bootstrap: [],
  workspace_add: ['paths'],
  workspace_discover: ['path'],
  workspace_import_list: ['path'],
  workspace_update: ['id', 'patch'],
  workspace_forget: ['id'],
  workspace_recycle_preview: ['id'],
  workspace_recycle: ['id', 'fingerprint'],
  preferences_save: ['preferences'],
  collection_save: ['id', 'name', 'color'],
  collection_remove: ['id'],
  library_display_save: ['display'],
  activity_clear: [],
} as const satisfies { [K in CommandName]: readonly ArgumentKey<K>[] };

// Fails to compile, naming the key, when a key of the map is left out above.
type NeverUnless<T extends never> = T;
export type UnlistedArgumentKey = NeverUnless<
  { [K in CommandName]: Exclude<ArgumentKey<K>, (typeof COMMAND_ARGUMENT_KEYS)[K][number]> }[CommandName]
>;
