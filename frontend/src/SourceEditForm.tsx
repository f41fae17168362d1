// The label and request headers of one source. The back end trims the
// label and checks both; its refusal shows here and keeps the form open.
import { useState, type FormEvent } from 'react';
import { FormError } from './components/FormError';
import { HeaderRows, type HeaderRow } from './components/HeaderRows';
import { headerMap } from './SourceAddForm';
import type { Repository } from './types/sources';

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
      <HeaderRows rows={rows} busy={busy} prefix="Edit header" remove="Remove header" onChange={(next) => setRows(next)} />
      <FormError error={error} testId="source-edit-error" />
      <div className="form-actions">
        <button type="submit" className="primary" disabled={busy} data-testid="source-edit-save">
          Save source details
        </button>
      </div>
    </form>
  );
}
