// Updates of Quenlow itself: the settings, the state, a checked and a
// downloaded release.

export interface UpdateSettings {
  channel: 'stable' | 'beta';
  stableFeed: string;
  betaFeed: string;
  checkOnLaunch: boolean;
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
