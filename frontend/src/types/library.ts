// The library document as the page reads it: the preferences it keeps, its
// collections, the first answer that brings it with the workspaces, and the
// review of putting back its previous copy.
import type { Editor } from './editors';
import type { Incoming } from './inbox';
import type { WorkspaceView } from './projects';
import type { Repository } from './sources';
import type { UpdateSettings } from './updates';
import type { Checkpoint } from './vault';

export interface LibraryDisplay {
  view: 'grid' | 'list';
  sort: 'recent' | 'name' | 'kind' | 'unity' | 'modified' | 'health';
  pinsFirst: boolean;
}

export type Design = 'Orbit' | 'Studio' | 'Relay' | 'Mosaic' | 'Focus';
export type Theme = 'system' | 'light' | 'dark';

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

export interface BootstrapResult {
  version: string;
  dataDirectory: string;
  library: Library;
  projects: WorkspaceView[];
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
