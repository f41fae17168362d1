// The label and request headers of one source. The back end trims the
// label and checks both; its refusal shows here and keeps the form open.
import { useState, type FormEvent } from 'react';
import { Icon } from './Icon';
import { headerMap, type HeaderRow } from './SourceAddForm';
import type { Repository } from './types';

export interface SourceEditFormProps {
  repository: Repository;
  busy: boolean;
  error: string;
  onSave: (name: string, headers: Record<string, string>) => unknown;
}

export function SourceEditForm({ repository, busy, error, onSave }: SourceEditFormProps) {
  const [label, setLabel] = useState(repository.name);
  const [rows, setRows] = useState<HeaderRow[]>(() => Object.entries(repository.headers ?? {}).map(([name, value]) => ({ name, value })));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    void onSave(label, headerMap(rows));
  };
  const editRow = (index: number, change: Partial<HeaderRow>) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...change } : row)));

  return (
    <form className="source-edit-form" data-testid="source-edit-form" onSubmit={submit}>
      <label>
        <span>Your label for this source</span>
        <input required maxLength={120} value={label} disabled={busy} data-testid="source-edit-label" onChange={(event) => setLabel(event.target.value)} />
      </label>
      <p className="archive-location">
        <code>{repository.url}</code>
      </p>
      <h3>Request headers</h3>
      <p className="field-help">Header values are masked. They remain local to your Quenlow library.</p>
      {rows.map((row, index) => (
        <div className="header-input" key={index}>
          <input
            aria-label={`Edit header ${index + 1} name`}
            placeholder="Authorization"
            value={row.name}
            disabled={busy}
            onChange={(event) => editRow(index, { name: event.target.value })}
          />
          <input
            type="password"
            aria-label={`Edit header ${index + 1} value`}
            placeholder="Header value"
            autoComplete="off"
            value={row.value}
            disabled={busy}
            onChange={(event) => editRow(index, { value: event.target.value })}
          />
          <button
            type="button"
            className="icon-button"
            aria-label={`Remove header ${index + 1}`}
            title={`Remove header ${index + 1}`}
            disabled={busy}
            onClick={() => setRows((current) => current.filter((_, i) => i !== index))}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
      <button type="button" className="text-button" disabled={busy} onClick={() => setRows((current) => [...current, { name: '', value: '' }])}>
        Add a header
      </button>
      {error ? (
        <p className="form-error" role="alert" data-testid="source-edit-error">
          {error}
        </p>
      ) : null}
      <div className="form-actions">
        <button type="submit" className="primary" disabled={busy} data-testid="source-edit-save">
          Save source details
        </button>
      </div>
    </form>
  );
}
