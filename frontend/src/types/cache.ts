// The cache of downloaded packages and sources, and clearing it.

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
