// Previews a repository listing and adds it once the user has seen it. Used
// by the Sources page and by the inbox for sources that arrive as links.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { api, errorText } from './api';
import { FormError, revealClear } from './components/FormError';
import { HeaderRows, type HeaderRow } from './components/HeaderRows';
import type { RepositoryPreview } from './types/sources';

export const OFFICIAL_LISTING = 'https://packages.vrchat.com/official?download';
export const CURATED_LISTING = 'https://packages.vrchat.com/curated?download';

export type { HeaderRow };

/** The header map the rows stand for: blank names skipped, names trimmed, the later row wins. */
export function headerMap(rows: HeaderRow[]): Record<string, string> {
  const map: Record<string, string> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (name !== '') map[name] = row.value;
  }
  return map;
}

/** The link's headers overlaid by the typed ones: link names first, then typed names the link lacks. */
export function mergeHeaders(link: Record<string, string>, typed: Record<string, string>): Record<string, string> {
  const merged: Record<string, string> = {};
  for (const name of Object.keys(link)) merged[name] = name in typed ? typed[name] : link[name];
  for (const name of Object.keys(typed)) if (!(name in merged)) merged[name] = typed[name];
  return merged;
}

let previewCount = 0;
function newPreviewId(): string {
  previewCount += 1;
  return `preview-${Date.now().toString(36)}-${previewCount}-${Math.random().toString(36).slice(2)}`;
}

function isCancelled(failure: unknown): boolean {
  return typeof failure === 'object' && failure !== null && (failure as { code?: unknown }).code === 'preview_cancelled';
}

function isAbsoluteUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

export interface SourceAddFormProps {
  initialSource?: string;
  initialHeaders?: Record<string, string>;
  onBusyChange?: (busy: boolean) => void;
  onAdded: () => unknown;
}

export function SourceAddForm({ initialSource = '', initialHeaders, onBusyChange, onAdded }: SourceAddFormProps) {
  const [source, setSource] = useState(initialSource);
  const [rows, setRows] = useState<HeaderRow[]>(() =>
    Object.entries(initialHeaders ?? {}).map(([name, value]) => ({ name, value })),
  );
  const [preview, setPreview] = useState<RepositoryPreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // The preview in flight, which Cancel ends.
  const [checking, setChecking] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  // A preview brings what it found and "Add this source" into view, clear of
  // a dialog's sticky rows: the step after Preview needs no scrolling.
  const previewRef = useRef<HTMLDivElement>(null);
  const addRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!preview) return;
    revealClear(previewRef.current);
    revealClear(addRef.current);
  }, [preview]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    onBusyChange?.(true);
    setError('');
    try {
      await action();
    } catch (failure) {
      if (alive.current && !isCancelled(failure)) setError(errorText(failure));
    } finally {
      if (alive.current) setBusy(false);
      onBusyChange?.(false);
    }
  };

  // An error tells of the attempt it came from: a new address, new headers
  // or another attempt (even one the field itself refuses) take it away.
  const changed = () => {
    setPreview(null);
    setError('');
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (!isAbsoluteUrl(source.trim())) {
      setError('');
      return;
    }
    void run(async () => {
      let address = source.trim();
      let headers = headerMap(rows);
      if (/^(vcc|quenlow):/i.test(address)) {
        const link = await api.parseSourceLink(address);
        address = link.url;
        headers = mergeHeaders(link.headers, headers);
        if (!alive.current) return;
        setSource(address);
        setRows(Object.entries(headers).map(([name, value]) => ({ name, value })));
      }
      const id = newPreviewId();
      setChecking(id);
      try {
        const answer = await api.checkRepository(address, headers, id);
        if (alive.current) setPreview(answer);
      } finally {
        if (alive.current) setChecking(null);
      }
    });
  };

  const cancel = () => {
    if (checking) void api.cancelPreview(checking).catch(() => undefined);
  };

  const add = () => {
    if (!preview) return;
    void run(async () => {
      await api.addRepository(source.trim(), headerMap(rows), preview.digest);
      if (alive.current) await onAdded();
    });
  };

  return (
    <form className="source-add-form" data-testid="source-add-form" onSubmit={submit}>
      <div className="source-shortcuts">
        <button type="button" className="secondary" disabled={busy} onClick={() => (setSource(OFFICIAL_LISTING), changed())}>
          VRChat official
        </button>
        <button type="button" className="secondary" disabled={busy} onClick={() => (setSource(CURATED_LISTING), changed())}>
          VRChat curated
        </button>
      </div>
      <label>
        <span>Repository listing URL</span>
        <input
          type="url"
          required
          value={source}
          placeholder="https://packages.example.com/index.json"
          disabled={busy}
          data-testid="source-address"
          onChange={(event) => {
            setSource(event.target.value);
            changed();
          }}
          onInvalid={() => setError('')}
        />
      </label>
      <details className="source-headers">
        <summary>
          Request headers{rows.length > 0 ? ` · ${rows.length} supplied` : ''}
        </summary>
        <p className="field-help">For sources that need authentication. Credentials stay on this computer and are not forwarded across origins.</p>
        <HeaderRows
          rows={rows}
          busy={busy}
          prefix="Header"
          remove="Delete header"
          onChange={(next, kept) => {
            setRows(next);
            if (!kept) changed();
          }}
        />
      </details>
      <FormError error={error} testId="source-add-error" />
      {preview ? (
        <div className="repository-preview" data-testid="repository-preview" ref={previewRef}>
          <p className="eyebrow">SOURCE PREVIEW</p>
          <strong>{preview.name === '' ? 'Unnamed repository' : preview.name}</strong>
          <code>{preview.feedId}</code>
          <span>
            {preview.packageCount} packages · {preview.versionCount} versions
          </span>
          {preview.insecure ? <p className="review-note">This listing uses an unencrypted HTTP connection.</p> : null}
        </div>
      ) : null}
      <div className="form-actions">
        {preview ? (
          <button type="button" className="primary" disabled={busy} data-testid="source-add-confirm" ref={addRef} onClick={add}>
            Add this source
          </button>
        ) : null}
        <button type="submit" className={preview ? 'secondary' : 'primary'} disabled={busy || source.trim() === ''} data-testid="source-preview">
          {busy ? 'Checking source…' : 'Preview source'}
        </button>
        {checking ? (
          <button type="button" className="secondary" data-testid="source-preview-cancel" onClick={cancel}>
            Cancel
          </button>
        ) : null}
      </div>
    </form>
  );
}
