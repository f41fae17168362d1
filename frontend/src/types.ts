// Shapes of the back-end answers that the page reads. Only the fields the
// page uses are listed; everything else passes through untouched.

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

export interface Library {
  schemaVersion: number;
  revision: number;
  preferences: Preferences;
  onboarding: { completedAt: string | null; draft: Preferences | null };
  projects: unknown[];
  collections: unknown[];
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
