// Package sources: the stored ones, their state in the catalog, a link
// read before adding, and the preview of a feed.

export interface Repository {
  id: string;
  name: string;
  url: string;
  enabled: boolean;
  headers: Record<string, string>;
  lastFetchedAt: string | null;
}

export interface SourceStatus {
  id: string;
  name: string;
  enabled: boolean;
  cached: boolean;
  lastFetchedAt: string | null;
  error: string | null;
}

export interface SourceSpec {
  url: string;
  name: string | null;
  headers: Record<string, string>;
  enabled: boolean;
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
