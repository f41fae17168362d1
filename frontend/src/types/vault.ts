// Backups: a checkpoint the library keeps, and what an archive holds.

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

export interface ArchiveInspection {
  path: string;
  fileCount: number;
  bytes: number;
  compressedBytes: number;
  unityProject: boolean;
  hasIntegrityManifest: boolean;
  entries: string[];
}
