// Puts the library's previous snapshot back in place of library.json:
// review, confirm, restore with the review's fingerprint. It never reloads
// by itself; "Open my space" hands control back to the shell, and when the
// screen is still there afterwards (the library did not load), it leaves the
// result for a fresh review.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from './api';
import { FormError } from './components/FormError';
import { useAction } from './hooks/useAction';
import { Icon } from './Icon';
import type { LibraryRecoveryReview, LibraryRestoreResult } from './types/library';

export interface LibraryRecoveryProps {
  refresh: () => unknown;
  /** Told as soon as the snapshot is back, before the user reloads. */
  onRestored?: (result: LibraryRestoreResult) => void;
  /** Told when the restored result appears and when it is left. */
  onResultShown?: (shown: boolean) => void;
}

export function localDateTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

export function LibraryRecovery({ refresh, onRestored, onResultShown }: LibraryRecoveryProps) {
  const [review, setReview] = useState<LibraryRecoveryReview | null>(null);
  const [result, setResult] = useState<LibraryRestoreResult | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const { busy: working, error, setError, run } = useAction();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const resultShown = useRef(onResultShown);
  resultShown.current = onResultShown;
  useEffect(() => {
    resultShown.current?.(result !== null);
  }, [result]);

  const load = useCallback(
    () =>
      run(async () => {
        setConfirmed(false);
        const answer = await api.libraryRecovery();
        if (alive.current) setReview(answer);
      }),
    [run],
  );

  useEffect(() => {
    void load();
  }, [load]);

  const restore = () => {
    if (!review?.canRestore || !confirmed) return;
    void run(async () => {
      const answer = await api.restoreLibrary(review.fingerprint);
      onRestored?.(answer);
      if (alive.current) {
        setResult(answer);
        setConfirmed(false);
      }
    });
  };

  const openMySpace = async () => {
    if (!(await run(async () => void (await refresh())))) return;
    if (!alive.current) return;
    setResult(null);
    await load();
  };

  const reveal = async (path: string) => {
    try {
      await api.reveal(path);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
  };

  return (
    <section className="library-recovery" data-testid="library-recovery">
      <div className="section-heading">
        <div>
          <p className="eyebrow">A SAVED STARTING POINT</p>
          <h3>Library recovery</h3>
        </div>
        <Icon name="restore" size={22} />
      </div>

      {result ? (
        <div className="library-recovery-result" role="status" data-testid="library-recovery-result">
          <Icon name="check" size={22} />
          <h3>Library restored</h3>
          <p>
            Quenlow’s saved references and preferences are back at revision {result.restoredRevision}. Your project folders
            were kept in place.
          </p>
          <p className="field-help">
            The original file and snapshot copy are retained in <code>{result.savedPath}</code>.
          </p>
          <div className="form-actions">
            <button type="button" className="primary" data-testid="open-my-space" disabled={working} onClick={() => void openMySpace()}>
              Open my space
            </button>
            <button type="button" className="secondary" data-testid="show-retained-files" onClick={() => void reveal(result.savedPath)}>
              Show retained files
            </button>
          </div>
        </div>
      ) : !review && !error ? (
        <p className="muted" role="status">
          Reading saved library information…
        </p>
      ) : review ? (
        <>
          <p data-testid="library-recovery-reason">{review.reason}</p>
          {review.previousRevision !== null ? (
            <dl className="library-snapshot-facts" data-testid="library-snapshot-facts">
              <div>
                <dt>Saved revision</dt>
                <dd>{review.previousRevision}</dd>
              </div>
              <div>
                <dt>Workspaces</dt>
                <dd>{review.projects}</dd>
              </div>
              <div>
                <dt>Collections</dt>
                <dd>{review.collections}</dd>
              </div>
              <div>
                <dt>Sources &amp; editors</dt>
                <dd>
                  {review.repositories} · {review.editors}
                </dd>
              </div>
            </dl>
          ) : null}
          {review.modifiedAt ? <p className="field-help">Snapshot saved {localDateTime(review.modifiedAt)}</p> : null}
          {review.canRestore ? (
            <>
              <p className="review-note">
                This restores Quenlow’s saved library information. Project files, packages, checkpoints and editor
                installations stay in place. Latest reference and preference changes may need to be added again.
              </p>
              <label className="check-label">
                <input
                  type="checkbox"
                  data-testid="recovery-confirm"
                  checked={confirmed}
                  disabled={working}
                  onChange={(event) => setConfirmed(event.target.checked)}
                />
                I’ve reviewed the snapshot and want to restore this library information.
              </label>
              <p className="field-help">
                A copy of the current file will be retained in <code>{review.savedDirectory}</code>.
              </p>
              <button
                type="button"
                className="primary"
                data-testid="restore-button"
                disabled={working || !confirmed}
                onClick={restore}
              >
                <Icon name="restore" />
                {working ? 'Restoring library…' : 'Restore this snapshot'}
              </button>
            </>
          ) : null}
          <div className="integration-actions">
            <button type="button" className="text-button" data-testid="recovery-review-again" disabled={working} onClick={() => void load()}>
              Review saved files again
            </button>
            <button type="button" className="text-button" data-testid="show-library-folder" onClick={() => void reveal(review.dataDirectory)}>
              Show library folder
            </button>
          </div>
        </>
      ) : (
        // A first review that failed still needs a way to try again.
        <div className="integration-actions">
          <button type="button" className="text-button" data-testid="recovery-review-again" disabled={working} onClick={() => void load()}>
            Review saved files again
          </button>
        </div>
      )}

      <FormError error={error} testId="library-recovery-error" />
    </section>
  );
}
