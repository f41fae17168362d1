// Interrupted operations: the ones that left files behind and the review
// of putting a workspace back.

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
