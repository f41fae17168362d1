// "A way back.": the interrupted workspace changes of one workspace (or of
// all of them), each reviewed path by path and then restored or kept, with
// the apply followed in Dispatch until it ends.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from './api';
import { FormError } from './components/FormError';
import { useAction } from './hooks/useAction';
import { Icon } from './Icon';
import { Sheet } from './Sheet';
import type { Operation } from './types/dispatch';
import type { RecoveryList, RecoveryReview, RecoveryReviewEntry } from './types/recovery';
import { sizeText } from './size';

export interface RecoveryDialogProps {
  /** The workspace whose journals are listed, or null for every workspace. */
  projectId: string | null;
  onClose: () => void;
  refresh: () => Promise<void>;
}

type Choice = 'restore' | 'keep-current';

const FOLLOW_MS = 700;

export function entryVerdict(entry: RecoveryReviewEntry): string {
  if (entry.status === 'done') return 'Already restored';
  if (entry.status === 'blocked') return 'Needs inspection';
  if (entry.action === 'restore') return 'Restore saved version';
  if (entry.action === 'remove') return 'Retain & remove new path';
  return 'Keep in place';
}

export function RecoveryDialog({ projectId, onClose, refresh }: RecoveryDialogProps) {
  const [journals, setJournals] = useState<RecoveryList | null>(null);
  const [review, setReview] = useState<RecoveryReview | null>(null);
  const { busy: acting, error, setError, run } = useAction();
  const [followed, setFollowed] = useState<string | null>(null);
  // A started recovery keeps the dialog busy until its operation ends.
  const busy = acting || followed !== null;
  const [result, setResult] = useState<Operation | null>(null);
  const [choice, setChoice] = useState<Choice>('restore');
  const [confirmed, setConfirmed] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadJournals = useCallback(
    () =>
      run(async () => {
        const answer = await api.recoveryList(projectId);
        if (alive.current) setJournals(answer);
      }),
    [projectId, run],
  );

  useEffect(() => {
    void loadJournals();
  }, [loadJournals]);

  const reviewJournal = (itemProjectId: string, id: string) =>
    run(async () => {
      setConfirmed(false);
      setResult(null);
      const answer = await api.previewRecovery(itemProjectId, id);
      if (!alive.current) return;
      setReview(answer);
      setChoice(answer.canRestore ? 'restore' : 'keep-current');
    });

  const apply = () => {
    if (!review || !confirmed || followed) return;
    void run(async () => {
      const id = await api.applyRecovery(review.projectId, review.id, review.fingerprint, choice);
      if (alive.current) setFollowed(id);
    });
  };

  // Follows the started operation until it is no longer running.
  useEffect(() => {
    if (!followed) return;
    let stopped = false;
    const poll = async () => {
      try {
        const operations = await api.operations();
        if (stopped || !alive.current) return;
        const record = operations.find((operation) => operation.id === followed);
        if (!record) return;
        setResult(record);
        if (record.status !== 'running') {
          stopped = true;
          setFollowed(null);
          void refresh();
        }
      } catch (failure) {
        if (!stopped && alive.current) setError(errorText(failure));
      }
    };
    void poll();
    const timer = window.setInterval(() => void poll(), FOLLOW_MS);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [followed, refresh]);

  const reveal = async (path: string) => {
    try {
      await api.reveal(path);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
  };

  const backToJournals = () => {
    setResult(null);
    setReview(null);
    void loadJournals();
  };

  const chooseOption = (value: Choice) => {
    setChoice(value);
    setConfirmed(false);
  };

  const following = followed !== null;
  const applyLabel = busy ? 'Checking recovery…' : choice === 'restore' ? 'Apply this restoration' : 'Keep current & retain history';

  let body;
  if (result) {
    const retained = result.resultPath ?? result.recoveryPath;
    body = (
      <div className="recovery-result" data-testid="recovery-result" data-status={result.status}>
        {result.status === 'completed' ? (
          <>
            <Icon name="check" size={22} />
            <h3>A little more settled.</h3>
            <p>Your recovery choice is complete. The journal, staged files, and any retained current files are together in recovery history.</p>
          </>
        ) : result.status === 'running' ? (
          <>
            <Icon name="lifebuoy" size={22} />
            <h3>Putting things in order.</h3>
            <p>{result.message}</p>
            <progress
              aria-label="Recovery progress"
              max={result.total > 0 ? result.total : undefined}
              value={result.total > 0 ? result.completed : undefined}
            />
          </>
        ) : (
          <>
            <Icon name="lifebuoy" size={22} />
            <h3>There’s more to review.</h3>
            <p className="form-error">{result.error}</p>
            <p>The available recovery files have been retained. Review the journal again before retrying.</p>
          </>
        )}
        {retained ? (
          <div className="operation-result">
            <code className="operation-path">{retained}</code>
            <button type="button" className="secondary" onClick={() => void reveal(retained)}>
              Show retained files
            </button>
          </div>
        ) : null}
        {result.status !== 'running' ? (
          <button type="button" className="text-button" data-testid="recovery-back" onClick={backToJournals}>
            Back to recovery journals
          </button>
        ) : null}
      </div>
    );
  } else if (review) {
    body = (
      <div className="recovery-review" data-testid="recovery-review">
        <button type="button" className="text-button" disabled={busy} onClick={() => setReview(null)}>
          All recovery journals
        </button>
        <div className="recovery-review-heading">
          <Icon name="lifebuoy" size={22} />
          <div>
            <p className="eyebrow">{review.resume ? 'PICK UP WHERE RECOVERY STOPPED' : 'ONE WORKSPACE, ONE DECISION'}</p>
            <h3>{review.projectName}</h3>
            <p className="muted">Journal state: {review.state}</p>
          </div>
        </div>
        {review.entries.length === 0 ? (
          <p className="muted">No project paths were recorded. The staging journal can be retained in history.</p>
        ) : (
          <ul className="recovery-paths" aria-label="Reviewed recovery paths">
            {review.entries.map((entry) => (
              <li key={entry.relative} data-testid="recovery-entry" data-status={entry.status}>
                <code>{entry.relative}</code>
                <strong>{entryVerdict(entry)}</strong>
                <span className="muted">
                  Current: {entry.currentExists ? sizeText(entry.currentBytes) : 'absent'} · Saved:{' '}
                  {entry.previousExists ? sizeText(entry.previousBytes) : 'absent'}
                </span>
              </li>
            ))}
          </ul>
        )}
        {review.warnings.map((warning) => (
          <p key={warning} className="review-note">
            {warning}
          </p>
        ))}
        <fieldset className="recovery-choice" aria-label="Recovery choice">
          <label>
            <input
              type="radio"
              name="recovery-choice"
              value="restore"
              data-testid="choice-restore"
              checked={choice === 'restore'}
              disabled={busy || !review.canRestore}
              onChange={() => chooseOption('restore')}
            />
            <span>
              <strong>{review.resume ? 'Resume the restoration' : 'Restore the saved changes'}</strong>
              <span className="muted">
                Move current versions into retained history, restore available previous files, and remove newly installed paths from the
                workspace.
              </span>
            </span>
          </label>
          <label>
            <input
              type="radio"
              name="recovery-choice"
              value="keep-current"
              data-testid="choice-keep"
              checked={choice === 'keep-current'}
              disabled={busy}
              onChange={() => chooseOption('keep-current')}
            />
            <span>
              <strong>Keep the current workspace</strong>
              <span className="muted">Leave project files in place and retain the transaction’s saved and staged files in history.</span>
            </span>
          </label>
        </fieldset>
        <label className="check-label">
          <input
            type="checkbox"
            data-testid="recovery-review-confirm"
            checked={confirmed}
            disabled={busy}
            onChange={(event) => setConfirmed(event.target.checked)}
          />
          I’ve reviewed the affected paths and this recovery choice.
        </label>
        <p className="field-help">
          Retained files will be saved in <code>{review.savedPath}</code>
        </p>
        <div className="form-actions">
          <button type="button" className="text-button" disabled={busy} onClick={() => void reviewJournal(review.projectId, review.id)}>
            Review again
          </button>
          <button
            type="button"
            className="primary"
            data-testid="recovery-apply"
            disabled={busy || !confirmed || (choice === 'restore' && !review.canRestore)}
            onClick={() => void apply()}
          >
            {applyLabel}
          </button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="recovery-journals" data-testid="recovery-journals">
        <p className="eyebrow">ROOM TO GET YOUR BEARINGS</p>
        <h3>Pick up the loose ends.</h3>
        <p className="muted">An interrupted change keeps its journal with the workspace. Review one to see what can be restored or kept.</p>
        {busy ? <p className="muted">Finding recovery journals…</p> : null}
        {journals && journals.items.length === 0 ? (
          <div className="catalog-empty" data-testid="recovery-empty">
            <Icon name="check" size={22} />
            <h3>Nothing left hanging.</h3>
            <p>
              No pending transaction journals were found in {projectId ? 'this workspace' : 'your registered workspaces'}.
            </p>
          </div>
        ) : null}
        {journals && journals.items.length > 0 ? (
          <ul className="recovery-items">
            {journals.items.map((item) => (
              <li key={`${item.projectId}/${item.id}`} className="recovery-item" data-testid="recovery-item">
                <div>
                  <strong>{item.projectName}</strong> <span className="muted">{item.state}</span>
                  <code>{item.id}</code>
                  {item.issue ? <p className="form-error">{item.issue}</p> : null}
                </div>
                {/* A journal that cannot be read is reviewed too: keeping the
                    current workspace is its way past the gate. */}
                <button
                  type="button"
                  className="secondary"
                  data-testid="recovery-review-journal"
                  disabled={busy}
                  onClick={() => void reviewJournal(item.projectId, item.id)}
                >
                  Review journal
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Show recovery files for ${item.projectName}`}
                  title={`Show recovery files for ${item.projectName}`}
                  onClick={() => void reveal(item.path)}
                >
                  <Icon name="folder" />
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        {journals?.warnings.map((warning) => (
          <p key={warning} className="review-note">
            {warning}
          </p>
        ))}
        <button type="button" className="text-button" disabled={busy} onClick={() => void loadJournals()}>
          Refresh journals
        </button>
      </div>
    );
  }

  return (
    <Sheet
      open
      title="A way back."
      description="Review interrupted workspace changes. Current files are retained before saved versions are restored."
      onClose={onClose}
      busy={busy && !following}
      testId="recovery-dialog"
    >
      {body}
      {following ? (
        <button type="button" className="text-button" onClick={onClose}>
          Let this run in Dispatch
        </button>
      ) : null}
      <FormError error={error} testId="recovery-error" />
    </Sheet>
  );
}
