// What the window shows before the first library view: a spinner, or why the
// library would not open with Retry and the way to put back a snapshot.
import { useCallback, useState } from 'react';
import { Spinner } from '../Icon';
import { LibraryRecovery } from '../LibraryRecovery';

export function BootLoading() {
  return (
    <div className="boot" data-testid="boot-loading">
      <span className="brand-glyph" aria-hidden="true">
        q.
      </span>
      <Spinner />
      <span>Loading projects…</span>
    </div>
  );
}

export interface BootErrorProps {
  error: string;
  reload: () => Promise<void>;
  onSnapshotRestored: () => void;
}

export function BootError({ error, reload, onSnapshotRestored }: BootErrorProps) {
  // A restore's result takes the place of the old failure, and Retry shows that it runs.
  const [restored, setRestored] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const retry = useCallback(async () => {
    setRetrying(true);
    await reload();
    setRetrying(false);
  }, [reload]);

  return (
    <div className="boot boot-error" data-testid="boot-error">
      <span className="brand-glyph" aria-hidden="true">
        q.
      </span>
      {restored ? null : (
        <>
          <h1>Quenlow couldn’t open</h1>
          <p role="alert" data-testid="boot-error-text">
            {error}
          </p>
          <button type="button" className="primary" data-testid="boot-retry" disabled={retrying} aria-busy={retrying} onClick={() => void retry()}>
            {retrying ? <Spinner /> : null}
            Retry
          </button>
        </>
      )}
      <LibraryRecovery refresh={reload} onRestored={onSnapshotRestored} onResultShown={setRestored} />
    </div>
  );
}
