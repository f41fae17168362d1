// Activity, loaded on first use: every operation Dispatch knows, newest
// first, refreshed every second while the page is open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { Icon } from '../Icon';
import { FormError } from '../components/FormError';
import { localDateTime } from '../LibraryRecovery';
import { RecoveryDialog } from '../RecoveryDialog';
import type { Operation } from '../types/dispatch';
import type { WorkspaceView } from '../types/projects';
import type { Checkpoint } from '../types/vault';
import { sizeText } from '../size';

export interface DispatchProps {
  refresh: () => Promise<void>;
  /** Opens the Logs view on an operation's Unity log. */
  onReadLog?: (path: string) => void;
  /** The library's workspaces and checkpoints, to name what each operation worked on. */
  projects?: WorkspaceView[];
  checkpoints?: Checkpoint[];
  /** A label the page gave an operation it started, for one whose record has none yet. */
  labelOf?: (operationId: string) => string | undefined;
  /** The name a workspace had when it left the library this session. */
  workspaceNameOf?: (workspaceId: string) => string | undefined;
}

/**
 * What an operation worked on: its workspace and, for a checkpoint, the
 * label. A restore or a creation has no workspace until it is done: it names
 * the one it registered, and before that the name the page gave it (for a
 * restore, the workspace whose backup it restores). A workspace sent to the
 * trash has left the library: it is named as it was when it was sent.
 */
export function operationSubject(
  operation: Operation,
  projects: WorkspaceView[],
  checkpoints: Checkpoint[],
  labelOf: (operationId: string) => string | undefined = () => undefined,
  workspaceNameOf: (workspaceId: string) => string | undefined = () => undefined,
): string {
  const makesWorkspace = operation.kind === 'restore' || operation.kind === 'create';
  const checkpoint = operation.resultPath ? checkpoints.find((entry) => entry.path === operation.resultPath) : undefined;
  const made = makesWorkspace && operation.resultPath ? projects.find((project) => project.path === operation.resultPath) : undefined;
  const workspace =
    made?.name ??
    projects.find((project) => project.id === operation.projectId)?.name ??
    checkpoint?.projectName ??
    checkpoints.find((entry) => entry.projectId === operation.projectId)?.projectName ??
    (operation.projectId ? workspaceNameOf(operation.projectId) : undefined) ??
    (makesWorkspace ? labelOf(operation.id) : undefined);
  const parts = workspace ? [workspace] : [];
  if (operation.kind === 'checkpoint') {
    const label = checkpoint?.label || labelOf(operation.id);
    if (label) parts.push(`Checkpoint “${label}”`);
  }
  return parts.join(' · ');
}

// Work that stopped part-way keeps files to recover from; finished work does not offer them.
function keepsRecoveryFiles(status: string): boolean {
  return status === 'failed' || status === 'interrupted';
}

const POLL_MS = 1000;

function statusIcon(status: string): string {
  if (status === 'completed') return 'check';
  if (status === 'running') return 'activity';
  return 'warning';
}

export function Dispatch({ refresh, onReadLog, projects = [], checkpoints = [], labelOf, workspaceNameOf }: DispatchProps) {
  const [operations, setOperations] = useState<Operation[]>([]);
  const [error, setError] = useState('');
  // Counts the failures of the user's own presses: each one, even with the
  // last one's text, is brought into view. The polling's failures are not.
  const [failures, setFailures] = useState(0);
  const [cancelling, setCancelling] = useState(false);
  // undefined: the recovery dialog is closed; null: it lists every workspace.
  const [recoveryTarget, setRecoveryTarget] = useState<string | null | undefined>(undefined);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const answer = await api.operations();
      if (alive.current) setOperations(answer);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    const timer = window.setInterval(() => void load(), POLL_MS);
    const reload = refresh;
    return () => {
      alive.current = false;
      window.clearInterval(timer);
      void reload();
    };
    // The shell's reload is stable; the page reloads it once, when it closes.
  }, [load]);

  const pressFailed = (failure: unknown) => {
    if (!alive.current) return;
    setError(errorText(failure));
    setFailures((count) => count + 1);
  };

  const cancel = async (id: string) => {
    setCancelling(true);
    try {
      await api.cancelOperation(id);
      await load();
    } catch (failure) {
      pressFailed(failure);
    } finally {
      if (alive.current) setCancelling(false);
    }
  };

  const reveal = async (path: string) => {
    try {
      await api.reveal(path);
    } catch (failure) {
      pressFailed(failure);
    }
  };

  const closeRecovery = () => {
    setRecoveryTarget(undefined);
    void load();
  };

  return (
    <section className="dispatch-page" data-testid="dispatch-page">
      {/* The dialog around the page carries its heading. */}
      <div className="dispatch-tools">
        <button type="button" className="secondary" data-testid="open-recovery" onClick={() => setRecoveryTarget(null)}>
          <Icon name="lifebuoy" />
          Recovery
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Refresh operations"
          title="Refresh operations"
          data-testid="refresh-operations"
          onClick={() => void load()}
        >
          <Icon name="refresh" />
        </button>
      </div>
      <FormError error={error} attempt={failures} testId="dispatch-error" />
      {operations.length === 0 ? (
        <div className="catalog-empty" data-testid="dispatch-empty">
          <Icon name="activity" size={22} />
          <h2>No operations yet</h2>
          <p>Operations will appear here when there’s work to do.</p>
        </div>
      ) : (
        <ul className="dispatch-list">
          {operations.map((operation) => {
            const running = operation.status === 'running';
            const subject = operationSubject(operation, projects, checkpoints, labelOf, workspaceNameOf);
            const kept = operation.status === 'interrupted' ? (operation.keptPath ?? null) : null;
            return (
              <li key={operation.id} className="operation-card" data-status={operation.status} data-testid="operation-card">
                <span className="operation-icon">
                  <Icon name={statusIcon(operation.status)} className={running ? 'spin' : undefined} />
                </span>
                <div className="operation-content">
                  <div className="operation-title">
                    <h2>{operation.title}</h2>
                    <span className="operation-status">{operation.status.toUpperCase()}</span>
                  </div>
                  {subject ? (
                    <p className="operation-subject" data-testid="operation-subject">
                      {subject}
                    </p>
                  ) : null}
                  <p>{running ? operation.message : operation.error || 'Finished successfully.'}</p>
                  {running ? (
                    <progress
                      aria-label={`${operation.title} progress`}
                      max={operation.total > 0 ? operation.total : undefined}
                      value={operation.total > 0 ? operation.completed : undefined}
                    />
                  ) : null}
                  <p className="operation-meta">
                    <span>{localDateTime(operation.startedAt)}</span>
                    <span>{operation.phase}</span>
                    {operation.bytes > 0 ? <span>{sizeText(operation.bytes)}</span> : null}
                  </p>
                  {operation.logPath && onReadLog ? (
                    <button type="button" className="text-button" data-testid="operation-read-log" onClick={() => onReadLog(operation.logPath!)}>
                      Read Unity log
                    </button>
                  ) : null}
                  {operation.resultPath ? (
                    <div className="operation-result">
                      <code className="operation-path">{operation.resultPath}</code>
                      <button type="button" className="text-button" onClick={() => void reveal(operation.resultPath!)}>
                        Show in folder
                      </button>
                    </div>
                  ) : null}
                  {kept ? (
                    <div className="operation-result" data-testid="operation-kept">
                      <code className="operation-path">{kept}</code>
                      <button type="button" className="text-button" onClick={() => void reveal(kept)}>
                        Show in folder
                      </button>
                    </div>
                  ) : null}
                  {operation.recoveryPath && keepsRecoveryFiles(operation.status) ? (
                    <div className="operation-recovery">
                      <strong>{operation.recoveryResolved ? 'Recovery reviewed · files retained' : 'Recovery files'}</strong>
                      <code>{operation.recoveryPath}</code>
                      <p>These files were kept so the operation can be inspected and recovered.</p>
                      {!operation.recoveryResolved && !running ? (
                        <button
                          type="button"
                          className="secondary"
                          data-testid="operation-review-recovery"
                          onClick={() => setRecoveryTarget(operation.projectId)}
                        >
                          Review recovery
                        </button>
                      ) : null}
                      <button type="button" className="text-button" onClick={() => void reveal(operation.recoveryPath!)}>
                        Show retained files
                      </button>
                    </div>
                  ) : null}
                  {running ? (
                    <button
                      type="button"
                      className="secondary"
                      data-testid="operation-cancel"
                      disabled={cancelling || !operation.cancellable}
                      onClick={() => void cancel(operation.id)}
                    >
                      {operation.cancellable ? 'Cancel' : 'Finishing'}
                    </button>
                  ) : null}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {recoveryTarget !== undefined ? <RecoveryDialog projectId={recoveryTarget} onClose={closeRecovery} refresh={refresh} /> : null}
    </section>
  );
}
