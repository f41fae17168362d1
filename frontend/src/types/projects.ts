// Workspaces: the view of one, the changes the page saves, adding,
// recycling and moving one to another Unity version.
import type { PackageChange } from './packages';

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

export interface ProjectPatch {
  name: string;
  favorite: boolean;
  collectionId: string | null;
  tags: string[];
  note: string;
  editorId: string | null;
  editorArguments: string[] | null;
}

export interface ImportResult {
  imported: string[];
  existing: string[];
  failed: { path: string; message: string }[];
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
