// Unity editors: the registered ones, what a search finds, what an
// executable says of itself, and the sessions that open workspaces.

export interface Editor {
  id: string;
  path: string;
  version: string;
  source: string;
  revision: string | null;
}

export interface EditorDiscovery {
  found: Editor[];
  warnings: string[];
}

/** What editor_inspect reads from an executable; the version resource may say nothing. */
export interface EditorInstallation {
  path: string;
  version: string | null;
  revision: string | null;
  product: string | null;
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
