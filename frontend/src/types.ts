// Shapes of the back-end answers that the page reads, and the map of the
// commands that carry them. Only the fields the page uses are listed;
// everything else passes through untouched.

export interface AppError {
  code: string;
  message: string;
}

export interface LibraryDisplay {
  view: 'grid' | 'list';
  sort: 'recent' | 'name' | 'kind' | 'unity' | 'modified' | 'health';
  pinsFirst: boolean;
}

export type Design = 'Orbit' | 'Studio' | 'Relay' | 'Mosaic' | 'Focus';
export type Theme = 'system' | 'light' | 'dark';

export interface UpdateSettings {
  channel: 'stable' | 'beta';
  stableFeed: string;
  betaFeed: string;
  checkOnLaunch: boolean;
}

export interface Preferences {
  libraryDisplay: LibraryDisplay;
  design: Design;
  theme: Theme;
  reduceMotion: boolean;
  compact: boolean;
  accentColor: string;
  cornerRadius: number;
  language: string;
  projectDirectory: string;
  backupDirectory: string;
  defaultEditorArguments: string[];
  allowPrerelease: boolean;
  backupCompression: string;
  backupExcludePackages: boolean;
  backupExcludeGit: boolean;
  backupExcludeGenerated: boolean;
  updates: UpdateSettings;
}

export interface Editor {
  id: string;
  path: string;
  version: string;
  source: string;
  revision: string | null;
}

export interface Repository {
  id: string;
  name: string;
  url: string;
  enabled: boolean;
  headers: Record<string, string>;
  lastFetchedAt: string | null;
}

export interface Checkpoint {
  id: string;
  projectId: string;
  projectName: string;
  path: string;
  createdAt: string;
  label: string;
  bytes: number;
  excludedPackages: boolean;
  sha256: string;
}

export interface Incoming {
  id: string;
  receivedAt: string;
  kind: string;
  label: string;
  data: unknown;
  error?: string | null;
}

export interface Collection {
  id: string;
  name: string;
  color: string;
}

export interface Library {
  schemaVersion: number;
  revision: number;
  preferences: Preferences;
  onboarding: { completedAt: string | null; draft: Preferences | null };
  projects: unknown[];
  collections: Collection[];
  repositories: Repository[];
  defaultSourcesInitialized: boolean;
  localPackages: string[];
  editors: Editor[];
  recipes: unknown[];
  recipeFavorites: string[];
  checkpoints: Checkpoint[];
  activity: unknown[];
  incoming: Incoming[];
}

export interface WorkspaceView {
  id: string;
  name: string;
  path: string;
  favorite: boolean;
  collectionId: string | null;
  tags: string[];
  note: string;
  addedAt: string | null;
  lastOpenedAt: string | null;
  editorId: string | null;
  editorArguments: string[] | null;
  kind: string;
  unityVersion: string | null;
  status: string;
  issues: { code: string; message: string }[];
  packages: { id: string; name: string; version: string; present: boolean }[];
  modifiedAt: string | null;
  matchingEditorId: string | null;
}

export interface BootstrapResult {
  version: string;
  dataDirectory: string;
  library: Library;
  projects: WorkspaceView[];
}

export interface EditorSession {
  projectId: string;
  editorId: string;
  pid: number;
  startedAt: string;
  status: 'opening' | 'running' | 'closed' | 'failed' | string;
  logPath: string;
  focusAvailable: boolean;
  exitCode: number | null;
}

export interface EditorDiscovery {
  found: Editor[];
  warnings: string[];
}

export interface SourceStatus {
  id: string;
  name: string;
  enabled: boolean;
  cached: boolean;
  lastFetchedAt: string | null;
  error: string | null;
}

export interface Candidate {
  manifest: { name: string; version: string; displayName?: string };
  repositoryId: string | null;
  sourceName: string;
  localPath: string | null;
}

export interface CatalogView {
  packages: Candidate[];
  sources: SourceStatus[];
  warnings: string[];
}

export interface RepositoryPreview {
  name: string;
  feedId: string;
  source: string;
  packageCount: number;
  versionCount: number;
  digest: string;
  insecure: boolean;
}

export interface SyncResult {
  updated: number;
  warnings: string[];
}

export interface LibraryRecoveryReview {
  canRestore: boolean;
  reason: string;
  fingerprint: string;
  dataDirectory: string;
  currentPath: string;
  previousPath: string;
  previousRevision: number | null;
  projects: number;
  collections: number;
  repositories: number;
  editors: number;
  modifiedAt: string | null;
  savedDirectory: string;
}

export interface LibraryRestoreResult {
  savedPath: string;
  restoredRevision: number;
}

export interface Operation {
  id: string;
  kind: string;
  projectId: string | null;
  title: string;
  status: 'running' | 'completed' | 'failed' | 'cancelled' | 'interrupted' | string;
  phase: string;
  completed: number;
  total: number;
  bytes: number;
  message: string;
  startedAt: string;
  finishedAt: string | null;
  cancellable: boolean;
  resultPath: string | null;
  error: string | null;
  recoveryPath: string | null;
  recoveryResolved: boolean;
  logPath: string | null;
  /** Files kept after an interrupted operation, when the record names them. */
  keptPath?: string | null;
}

export interface PackageRequest {
  id: string;
  action: 'install' | 'update' | 'remove';
  version: string | null;
}

export interface ImportResult {
  imported: string[];
  existing: string[];
  failed: { path: string; message: string }[];
}

/** One line of a package plan: "add", "update", "restore" or "remove". */
export interface PackageChange {
  id: string;
  name: string;
  action: string;
  from: string | null;
  to: string | null;
  reason: string;
  sourceName: string | null;
}

/** A stored package review (reviews/<id>.json); `id` is what package_apply takes. */
export interface ReviewPlan {
  id: string;
  projectId: string;
  projectPath: string;
  createdAt: string;
  fingerprint: string;
  requests: PackageRequest[];
  changes: PackageChange[];
  selected: Record<string, Candidate>;
  dependencies: Record<string, string>;
  superseded: string[];
  warnings: string[];
  manifest: unknown;
  unityManifest: unknown;
  legacyAssets: string[];
  legacyFingerprint: string;
  manifestChanges: boolean;
  contentFingerprint: string;
}

/** basket_update_all: the review of the merged basket with what was added and why. */
export interface BasketPlan {
  plan: ReviewPlan;
  added: number;
  preserved: number;
  notices: string[];
}

export interface SourceSpec {
  url: string;
  name: string | null;
  headers: Record<string, string>;
  enabled: boolean;
}

export interface ProjectPatch {
  name: string;
  favorite: boolean;
  collectionId: string | null;
  tags: string[];
  note: string;
  editorId: string | null;
  editorArguments: string[] | null;
}

/** A native dialog answer: null when cancelled, a path, or a list of paths. */
export type DialogResult = string | string[] | null;

export interface CacheCategory {
  kind: 'packages' | 'sources';
  label: string;
  path: string;
  bytes: number;
  files: number;
  canClear: boolean;
  reason: string | null;
  fingerprint: string;
}

export interface CacheInventory {
  categories: CacheCategory[];
  dataDirectory: string;
  busyReason: string | null;
}

export interface CacheClearResult {
  removedBytes: number;
  removedFiles: number;
  errors: string[];
}

export interface RecoveryItem {
  id: string;
  projectId: string;
  projectName: string;
  path: string;
  state: string;
  issue: string | null;
}

export interface RecoveryList {
  items: RecoveryItem[];
  warnings: string[];
}

export interface RecoveryReviewEntry {
  relative: string;
  action: 'restore' | 'remove' | 'keep' | string;
  status: 'unchanged' | 'pending' | 'done' | 'blocked' | string;
  currentExists: boolean;
  currentBytes: number;
  previousExists: boolean;
  previousBytes: number;
}

export interface RecoveryReview {
  id: string;
  projectId: string;
  projectName: string;
  path: string;
  state: string;
  fingerprint: string;
  canRestore: boolean;
  resume: boolean;
  entries: RecoveryReviewEntry[];
  warnings: string[];
  savedPath: string;
}

export interface Recipe {
  id: string;
  name: string;
  description: string;
  kind: string;
  unityRange: string | null;
  parentId: string | null;
  packages: Record<string, string>;
  assets: string[];
  favorite: boolean;
  exactEditor: string | null;
  sourceProject: string | null;
  importedFrom: string | null;
}

export interface ResolvedRecipe {
  id: string;
  name: string;
  kind: string;
  description: string;
  unityRange: string;
  exactEditor: string | null;
  packages: Record<string, string>;
  assets: string[];
  sourceProject: string | null;
  chain: string[];
  warnings: string[];
}

export interface RecipeImportPreview {
  recipe: Recipe;
  resolved: ResolvedRecipe;
  fingerprint: string;
}

export interface IntegrationChoices {
  ownLinks: boolean;
  ownFiles: boolean;
  companionLinks: boolean;
  companionFiles: boolean;
}

export interface IntegrationStatus {
  available: boolean;
  executable?: string;
  choices: IntegrationChoices;
  associations: { name: string; offered: boolean; defaultHandler: string }[];
}

export interface UpdateStatus {
  currentVersion: string;
  channel: 'stable' | 'beta';
  configured: boolean;
  canInstall: boolean;
  developmentTrust: boolean;
  trustFingerprint: string;
  installation: 'in-place' | 'setup';
}

export interface CheckedRelease {
  id: string;
  version: string;
  channel: 'stable' | 'beta';
  publishedAt: string;
  notes: string;
  bytes: number;
  source: string;
}

export interface UpdateCheck {
  status: 'unconfigured' | 'current' | 'available' | string;
  currentVersion: string;
  release: CheckedRelease | null;
  developmentTrust: boolean;
}

export interface StagedUpdate {
  id: string;
  version: string;
  path: string;
  bytes: number;
  sha256: string;
  canInstall: boolean;
  installation: 'in-place' | 'setup';
}

export interface RecycleReview {
  projectId: string;
  name: string;
  path: string;
  files: number;
  bytes: number;
  fingerprint: string;
  canRecycle: boolean;
  reason: string | null;
}

export interface RecycleResult {
  receiptPath: string;
  warning: string | null;
}

export interface ArchiveInspection {
  path: string;
  fileCount: number;
  bytes: number;
  compressedBytes: number;
  unityProject: boolean;
  hasIntegrityManifest: boolean;
  entries: string[];
}

export interface CreationPreview {
  changes: PackageChange[];
  warnings: string[];
  fingerprint: string;
}

export interface LogFile {
  name: string;
  path: string;
  bytes: number;
  modifiedAt: string | null;
}

export interface LogText {
  path: string;
  text: string;
  truncated: boolean;
  ready: boolean;
}

/** What editor_inspect reads from an executable; the version resource may say nothing. */
export interface EditorInstallation {
  path: string;
  version: string | null;
  revision: string | null;
  product: string | null;
}

export interface MigrationOptions {
  projectId: string;
  editorId: string;
  mode: 'copy' | 'inplace';
  destination: string | null;
  convertLegacy: boolean;
  legacyKind: string | null;
  updatePackages: boolean;
}

export interface MigrationPlan {
  projectId: string;
  projectName: string;
  fromEditor: string;
  toEditor: string;
  kind: string;
  mode: string;
  destination: string;
  changes: PackageChange[];
  legacyAssets: string[];
  warnings: string[];
  fingerprint: string;
  checkpointFirst: boolean;
}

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
