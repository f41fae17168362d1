// Packages: the catalog, a workspace's basket of requests, and the review
// of a change to its packages.
import type { SourceStatus } from './sources';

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

export interface PackageRequest {
  id: string;
  action: 'install' | 'update' | 'remove';
  version: string | null;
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
