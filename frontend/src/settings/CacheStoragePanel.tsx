// Cache storage: measure both caches, review one, clear it with the
// fingerprint of that review. Acts at once, outside the page's working copy.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { Icon } from '../Icon';
import type { CacheCategory, CacheClearResult, CacheInventory } from '../types/cache';
import { formatBytes, plural } from './format';

function categoryHelp(kind: string): string {
  return kind === 'packages'
    ? 'Downloaded package archives and checksums. Installing again may require another download.'
    : 'Saved package listings. Refresh sources to browse their available versions again.';
}

function reviewHelp(kind: string): string {
  return kind === 'sources'
    ? 'Your saved source addresses, order, visibility and authentication settings are retained. Package versions will be unavailable from these cached listings until you refresh the sources.'
    : 'Installed packages and saved change baskets are retained. Reusing these archives will require downloading them again.';
}

export function clearResultText(result: CacheClearResult, label: string): string {
  const lead = result.errors.length > 0 ? 'Stopped after clearing' : 'Cleared';
  return `${lead} ${formatBytes(result.removedBytes)} across ${plural(result.removedFiles, 'file')} from ${label.toLowerCase()}.`;
}

export function CacheStoragePanel() {
  const [inventory, setInventory] = useState<CacheInventory | null>(null);
  const { busy, error, setError, run } = useAction();
  const [result, setResult] = useState('');
  const [review, setReview] = useState<CacheCategory | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const alive = useRef(true);
  const reviewRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(
    () =>
      run(async () => {
        setReview(null);
        setConfirmed(false);
        const answer = await api.cacheInventory();
        if (alive.current) setInventory(answer);
      }),
    [run],
  );

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (!review) return;
    reviewRef.current?.focus();
    reviewRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [review]);

  const clear = async () => {
    if (!review) return;
    const answer: { cleared?: CacheClearResult } = {};
    const done = await run(async () => {
      setResult('');
      answer.cleared = await api.clearCache(review.kind, review.fingerprint);
    });
    const cleared = answer.cleared;
    if (!done || !cleared || !alive.current) return;
    setResult(clearResultText(cleared, review.label));
    if (cleared.errors.length > 0) setError(cleared.errors.join('\n'));
    setReview(null);
    setConfirmed(false);
    // load() clears the error line; keep the stop reason shown after it.
    const stopped = cleared.errors.join('\n');
    await load();
    if (stopped && alive.current) setError(stopped);
  };

  const busyReason = inventory?.busyReason ?? null;

  return (
    <div className="storage-panel" data-testid="cache-panel">
      <div className="section-heading">
        <div>
          <p className="eyebrow">CACHE STORAGE</p>
          <h3>Cache storage</h3>
          <p className="settings-description">
            See the temporary copies Quenlow keeps close by. Choose a cache to review before clearing its files.
          </p>
        </div>
        <button type="button" className="secondary" disabled={busy} data-testid="cache-refresh" onClick={() => void load()}>
          <Icon name="refresh" />
          Refresh cache sizes
        </button>
      </div>
      <p className="storage-kept">
        <Icon name="drive" />
        Your library, workspaces, Unity editors, checkpoints, logs, update installers and recovery files stay in place.
      </p>
      <FormError error={error} testId="cache-error" />
      {result ? (
        <p className="storage-result" role="status" data-testid="cache-result">
          <Icon name="check" />
          {result}
        </p>
      ) : null}
      {!inventory && busy ? <p className="muted">Measuring Quenlow’s caches…</p> : null}
      {busyReason ? (
        <p className="field-help" role="status" data-testid="cache-busy">
          {busyReason}
        </p>
      ) : null}
      {inventory ? (
        <div className="storage-categories">
          {inventory.categories.map((category) => {
            const lower = category.label.toLowerCase();
            const action = category.reason ? 'Needs inspection' : category.files > 0 ? `Review ${lower}` : 'Already clear';
            return (
              <section key={category.kind} className="storage-category" data-testid={`cache-category-${category.kind}`}>
                <p className="eyebrow">{category.label}</p>
                <p className="storage-size">{formatBytes(category.bytes)}</p>
                <p className="muted">
                  {category.files} {category.reason ? 'measured' : 'cached'} file{category.files === 1 ? '' : 's'}
                </p>
                <p className="field-help">{categoryHelp(category.kind)}</p>
                {category.reason ? <p className="field-help storage-reason">{category.reason}</p> : null}
                <div className="storage-actions">
                  <button
                    type="button"
                    className="secondary"
                    disabled={busy || !category.canClear || busyReason !== null}
                    data-testid={`cache-review-${category.kind}`}
                    onClick={() => {
                      setReview(category);
                      setConfirmed(false);
                      setError('');
                      setResult('');
                    }}
                  >
                    {action}
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Show ${lower} folder`}
                    title={`Show ${lower} folder`}
                    onClick={() => api.reveal(category.path).catch((failure) => alive.current && setError(errorText(failure)))}
                  >
                    <Icon name="folder" />
                  </button>
                </div>
              </section>
            );
          })}
        </div>
      ) : null}
      {review ? (
        <div className="storage-review" role="region" aria-label="Review cache removal" tabIndex={-1} ref={reviewRef} data-testid="cache-review">
          <p className="eyebrow">READY TO LET GO?</p>
          <h3>{review.label}</h3>
          <p>
            Clear {formatBytes(review.bytes)} across {plural(review.files, 'file')} from <code>{review.path}</code>.
          </p>
          <p className="field-help">{reviewHelp(review.kind)}</p>
          <label className="check-label">
            <input type="checkbox" checked={confirmed} data-testid="cache-confirm" onChange={(event) => setConfirmed(event.target.checked)} />
            I’ve reviewed this cache and want to clear these disposable files.
          </label>
          <div className="form-actions">
            <button
              type="button"
              className="primary"
              disabled={busy || !confirmed || busyReason !== null}
              data-testid="cache-clear"
              onClick={() => void clear()}
            >
              {busy ? 'Clearing cache…' : 'Clear reviewed cache'}
            </button>
            <button
              type="button"
              className="text-button"
              onClick={() => {
                setReview(null);
                setConfirmed(false);
              }}
            >
              Keep these files
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
