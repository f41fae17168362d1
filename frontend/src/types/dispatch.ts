// A long operation as the Activity list shows it.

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
