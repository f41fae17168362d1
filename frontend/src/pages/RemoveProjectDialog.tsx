// Removing a workspace: forget its library entry and keep the folder, or
// measure the folder, confirm, and send it whole to the trash.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { Spinner } from '../Icon';
import { Sheet } from '../Sheet';
import type { RecycleReview, WorkspaceView } from '../types/projects';
import { sizeText } from '../size';
import { rememberWorkspaceName } from '../operationLabels';

export interface RemoveProjectDialogProps {
  project: WorkspaceView;
  onClose: () => void;
  onRemoved: (message: string) => void;
}

export function RemoveProjectDialog({ project, onClose, onRemoved }: RemoveProjectDialogProps) {
  const { busy, error, run: runAction } = useAction();
  const [review, setReview] = useState<RecycleReview | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const confirmRef = useRef<HTMLInputElement>(null);
  const backRef = useRef<HTMLButtonElement>(null);
  const reviewButtonRef = useRef<HTMLButtonElement>(null);
  // The button that was pressed leaves with the view it belonged to: the
  // focus moves on to the next thing to do, not to the page behind.
  const hadReview = useRef(false);
  useEffect(() => {
    if (busy) return;
    const shown = review !== null;
    if (shown === hadReview.current) return;
    hadReview.current = shown;
    if (review) (review.canRecycle ? confirmRef.current : backRef.current)?.focus();
    else reviewButtonRef.current?.focus();
  }, [review, busy]);

  // A failure also drops the review: it no longer describes the folder.
  const run = (action: () => Promise<void>) =>
    runAction(async () => {
      try {
        await action();
      } catch (failure) {
        setReview(null);
        setConfirmed(false);
        throw failure;
      }
    });

  const forget = () =>
    run(async () => {
      await api.forget(project.id);
      onRemoved('Workspace removed. Project files were kept.');
    });
  const preview = () => {
    setConfirmed(false);
    void run(async () => setReview(await api.previewRecycle(project.id)));
  };
  const recycle = (fingerprint: string) =>
    run(async () => {
      // The record of the move names the workspace by its id alone, and it leaves the library.
      rememberWorkspaceName(project.id, project.name);
      const result = await api.recycle(project.id, fingerprint);
      onRemoved(result.warning ?? 'Workspace sent to the trash.');
    });

  return (
    <Sheet
      open
      title={review ? 'Move project to the trash?' : 'Remove project?'}
      description={
        review
          ? 'Review the measured folder before sending it to the trash.'
          : 'Choose whether to keep the project files or move them to the trash.'
      }
      onClose={onClose}
      busy={busy}
      testId="remove-project-dialog"
    >
      <p className="confirm-name" data-testid="remove-name">
        {project.name}
      </p>
      <p className="removal-path" data-testid="remove-path">
        <code>{project.path}</code>
      </p>
      <FormError error={error} testId="remove-error" />
      {busy ? (
        <p className="muted" data-testid="remove-busy">
          <Spinner /> Working on this folder…
        </p>
      ) : null}
      {review ? (
        <div className="recycle-review" data-testid="recycle-review">
          <p className="recycle-inventory" data-testid="recycle-inventory">
            <strong>
              {new Intl.NumberFormat().format(review.files)} files · {sizeText(review.bytes)}
            </strong>{' '}
            The whole folder moves, including Assets, Packages, generated files and local Quenlow recovery history.
          </p>
          <p className="field-help">
            Backups outside this folder are kept. To use this workspace again, restore it from the trash and add it to
            your library.
          </p>
          <label className="check-label">
            <input
              type="checkbox"
              ref={confirmRef}
              data-testid="recycle-confirm"
              checked={confirmed}
              disabled={!review.canRecycle || busy}
              onChange={(event) => setConfirmed(event.target.checked)}
            />
            I want to send this complete project folder to the trash.
          </label>
          <div className="form-actions">
            <button
              type="button"
              className="secondary"
              ref={backRef}
              data-testid="recycle-back"
              disabled={busy}
              onClick={() => {
                setReview(null);
                setConfirmed(false);
              }}
            >
              Back to choices
            </button>
            <button
              type="button"
              className="primary danger"
              data-testid="recycle-send"
              disabled={!review.canRecycle || !confirmed || busy}
              onClick={() => void recycle(review.fingerprint)}
            >
              Send to trash
            </button>
          </div>
        </div>
      ) : (
        <>
          <div className="workspace-removal-choices">
            <section>
              <h3>Keep my project files</h3>
              <p className="muted">Remove the library reference. The folder, assets and packages stay where they are.</p>
              <button type="button" className="secondary" data-testid="remove-forget" disabled={busy} onClick={() => void forget()}>
                Remove from library
              </button>
            </section>
            <section>
              <h3>Move the project folder to the trash</h3>
              <p className="muted">Measure and review the complete folder first. This option uses the desktop trash.</p>
              <button type="button" className="primary danger" ref={reviewButtonRef} data-testid="remove-review" disabled={busy} onClick={preview}>
                Review the move to the trash
              </button>
            </section>
          </div>
          <div className="form-actions">
            <button type="button" className="secondary" data-testid="remove-keep" disabled={busy} onClick={onClose}>
              Keep workspace
            </button>
          </div>
        </>
      )}
    </Sheet>
  );
}
