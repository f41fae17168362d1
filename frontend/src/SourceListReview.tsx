// The source-list item of the inbox: reads the list, checks each chosen
// source against its live listing, and adds the checked ones one at a time,
// each with the digest its own check saw. Failures stay on their rows.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from './api';
import { Icon } from './Icon';
import type { RepositoryPreview, SourceSpec } from './types/sources';

export interface SourceListReviewProps {
  path: string;
  onBusyChange: (busy: boolean) => void;
  /** Dismisses the item and reloads; rejects when the dismissal failed. */
  onHandled: () => Promise<void>;
  /** Reloads the library after sources were added. */
  onChanged: () => unknown;
}

export interface ReviewRow {
  source: SourceSpec;
  selected: boolean;
  preview: RepositoryPreview | null;
  error: string;
  added: boolean;
}

function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** Rows an add run would take: selected, checked and not yet added. */
export function addableCount(rows: ReviewRow[]): number {
  return rows.filter((row) => row.selected && row.preview !== null && !row.added).length;
}

/**
 * The label an addition stores: the list's own label when it has more than
 * blanks, else the listing's name, else the address; "Repository" until a
 * check has read the listing.
 */
export function addedLabel(row: ReviewRow): string {
  const own = row.source.name?.trim() ?? '';
  if (own !== '') return own;
  if (row.preview) return row.preview.name.trim() !== '' ? row.preview.name : row.preview.source;
  return 'Repository';
}

export function SourceListReview({ path, onBusyChange, onHandled, onChanged }: SourceListReviewProps) {
  const [rows, setRows] = useState<ReviewRow[]>([]);
  const [reading, setReading] = useState(true);
  const [working, setWorking] = useState(false);
  const [panelError, setPanelError] = useState('');
  const stop = useRef(false);
  const alive = useRef(true);
  // The run reads and writes rows between awaits; the ref holds the current list.
  const current = useRef<ReviewRow[]>([]);

  const publish = (next: ReviewRow[]) => {
    current.current = next;
    if (alive.current) setRows(next);
  };

  useEffect(() => {
    alive.current = true;
    api.sourceList(path).then(
      (sources) => {
        if (!alive.current) return;
        publish(sources.map((source) => ({ source, selected: true, preview: null, error: '', added: false })));
        setReading(false);
      },
      (failure) => {
        if (!alive.current) return;
        setPanelError(errorText(failure));
        setReading(false);
      },
    );
    return () => {
      // A run in progress ends after the source in hand.
      alive.current = false;
      stop.current = true;
    };
  }, [path]);

  const update = (index: number, change: Partial<ReviewRow>) => {
    publish(current.current.map((row, i) => (i === index ? { ...row, ...change } : row)));
  };

  const run = async (mode: 'check' | 'add') => {
    setWorking(true);
    onBusyChange(true);
    setPanelError('');
    stop.current = false;
    let addedAny = false;
    try {
      for (let index = 0; index < current.current.length; index += 1) {
        if (stop.current) break;
        const row = current.current[index];
        if (!row.selected || row.added) continue;
        if (mode === 'add' && row.preview === null) continue;
        try {
          if (mode === 'check') {
            const preview = await api.previewRepository(row.source.url, row.source.headers);
            update(index, { preview, error: '' });
          } else {
            await api.addSource(row.source, row.preview!.digest);
            addedAny = true;
            update(index, { added: true, error: '' });
          }
        } catch (failure) {
          update(index, mode === 'check' ? { preview: null, error: errorText(failure) } : { error: errorText(failure) });
        }
      }
      if (addedAny) await onChanged();
    } catch (failure) {
      if (alive.current) setPanelError(errorText(failure));
    } finally {
      if (alive.current) setWorking(false);
      onBusyChange(false);
    }
  };

  const finish = async () => {
    setPanelError('');
    try {
      await onHandled();
    } catch (failure) {
      if (alive.current) setPanelError(errorText(failure));
    }
  };

  const added = rows.filter((row) => row.added).length;
  const checkable = rows.some((row) => row.selected && !row.added);
  const addable = addableCount(rows);

  return (
    <div className="source-list-review" data-testid="source-list-review">
      <p className="muted" role="status" data-testid="source-list-summary">
        {reading ? 'Reading source list…' : `${counted(rows.length, 'source')} · ${added} added`}
      </p>
      {panelError ? (
        <p className="form-error" role="alert" data-testid="source-list-error">
          {panelError}
        </p>
      ) : null}
      <ul className="source-import-rows">
        {rows.map((row, index) => {
          const headerCount = Object.keys(row.source.headers ?? {}).length;
          const name = addedLabel(row);
          return (
            <li key={`${index}:${row.source.url}`} className="source-import-row" data-testid="source-list-row">
              <label className="check-label">
                <input
                  type="checkbox"
                  checked={row.selected}
                  disabled={working || row.added}
                  onChange={(event) => update(index, { selected: event.target.checked })}
                />
                <strong>{name}</strong>
                <code>{row.source.url}</code>
                {row.added ? <Icon name="check" size={14} /> : null}
              </label>
              <span className="muted">
                {counted(headerCount, 'request header')} · {row.source.enabled ? 'Visible in catalog' : 'Hidden until enabled'}
              </span>
              {row.preview ? (
                <span className="muted" data-testid="source-list-row-preview">
                  {counted(row.preview.packageCount, 'package')} · {counted(row.preview.versionCount, 'version')}
                </span>
              ) : null}
              {row.error ? (
                <p className="form-error" role="alert" data-testid="source-list-row-error">
                  {row.error}
                </p>
              ) : null}
            </li>
          );
        })}
      </ul>
      <div className="source-import-actions">
        {working ? (
          <button type="button" className="secondary" data-testid="source-list-stop" onClick={() => (stop.current = true)}>
            Stop after current source
          </button>
        ) : (
          <>
            <button
              type="button"
              className="secondary"
              data-testid="source-list-check"
              disabled={reading || !checkable}
              onClick={() => void run('check')}
            >
              Check selected sources
            </button>
            <button type="button" className="primary" data-testid="source-list-add" disabled={addable === 0} onClick={() => void run('add')}>
              Add {counted(addable, 'checked source')}
            </button>
            {added > 0 ? (
              <button type="button" className="text-button" data-testid="source-list-finish" onClick={() => void finish()}>
                Finish this list
              </button>
            ) : null}
          </>
        )}
      </div>
      <p className="review-note">Sources are checked and added one at a time. A failed source remains available to review and retry.</p>
    </div>
  );
}
