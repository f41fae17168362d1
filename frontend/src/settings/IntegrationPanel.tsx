// Link and file registration: reads how Quenlow stands with the desktop and
// changes it at once, outside the page's working copy.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { useAction } from '../hooks/useAction';
import type { IntegrationChoices, IntegrationStatus } from '../types/integration';

const choiceRows: { key: keyof IntegrationChoices; title: string; detail: string }[] = [
  { key: 'ownLinks', title: 'Quenlow links', detail: 'Open quenlow:// source links in your review inbox.' },
  { key: 'ownFiles', title: 'Templates & source lists', detail: 'Open .quenlowrecipe and .quenlowsources files for review.' },
  {
    key: 'companionLinks',
    title: 'VPM repository links',
    detail: 'Offer Quenlow for vcc:// repository links. Choose your default in your desktop’s default applications.',
  },
  { key: 'companionFiles', title: 'Companion files', detail: 'Offer Quenlow for .alcomtemplate and .alcomrepositories files.' },
];

export function associationName(name: string): string {
  return name.startsWith('.') ? name : `${name}://`;
}

export function IntegrationPanel() {
  const [status, setStatus] = useState<IntegrationStatus | null>(null);
  const [choices, setChoices] = useState<IntegrationChoices | null>(null);
  const { busy, error, run } = useAction();
  const [message, setMessage] = useState('');
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const take = (next: IntegrationStatus) => {
    setStatus(next);
    setChoices({ ...next.choices });
  };

  // One action at a time: busy, clear both lines, run, show the message.
  const act = useCallback(
    (action: () => Promise<IntegrationStatus>, done: string) =>
      run(async () => {
        setMessage('');
        const answer = await action();
        if (!alive.current) return;
        take(answer);
        setMessage(done);
      }),
    [run],
  );

  const refresh = useCallback(() => act(() => api.integrationStatus(), ''), [act]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (!status && !error) {
    return <p className="muted" data-testid="integration-loading">Reading your desktop choices…</p>;
  }

  const unsaved = status !== null && choices !== null && JSON.stringify(choices) !== JSON.stringify(status.choices);
  const anyOffered = status?.associations.some((association) => association.offered) ?? false;

  return (
    <div className="storage-panel integration-panel" data-testid="integration-panel">
      <div className="section-heading">
        <div>
          <p className="eyebrow">DESKTOP INTEGRATION</p>
          <h3>File and link registration</h3>
          <p className="settings-description">
            Bring links and files straight to your review inbox. You decide what gets added to your workspace.
          </p>
        </div>
      </div>
      {error ? (
        <div className="form-error" role="alert" data-testid="integration-error">
          <p>{error}</p>
          <button type="button" className="secondary" disabled={busy} onClick={() => void refresh()}>
            Try again
          </button>
        </div>
      ) : null}
      {status && !status.available ? (
        <p className="review-note" data-testid="integration-unavailable">
          These choices are available when Quenlow runs on a desktop with a settings tool for default applications.
        </p>
      ) : null}
      {status && status.available && choices ? (
        <>
          <div className="integration-choices">
            {choiceRows.map((row) => (
              <label key={row.key} className="check-row">
                <input
                  type="checkbox"
                  data-testid={`integration-${row.key}`}
                  checked={choices[row.key]}
                  disabled={busy}
                  onChange={(event) => setChoices({ ...choices, [row.key]: event.target.checked })}
                />
                <span>
                  <strong>{row.title}</strong>
                  <span className="field-help">{row.detail}</span>
                </span>
              </label>
            ))}
          </div>
          <div className="integration-actions" data-testid="integration-actions">
            <button
              type="button"
              className="primary"
              data-testid="integration-save"
              disabled={busy || !unsaved}
              onClick={() => void act(() => api.configureIntegration(choices), 'Your desktop choices are saved.')}
            >
              {busy ? 'Updating…' : 'Save desktop choices'}
            </button>
            <button
              type="button"
              className="secondary"
              data-testid="integration-defaults"
              disabled={busy || unsaved || !anyOffered}
              onClick={() =>
                void act(async () => {
                  await api.openWindowsDefaults();
                  return api.integrationStatus();
                }, 'Choose Quenlow in your default applications, then refresh here.')
              }
            >
              Choose default applications
            </button>
            <button type="button" className="secondary" data-testid="integration-refresh" disabled={busy || unsaved} onClick={() => void refresh()}>
              Refresh
            </button>
            <button
              type="button"
              className="secondary"
              data-testid="integration-remove"
              disabled={busy}
              onClick={() => void act(() => api.removeIntegration(), 'Quenlow’s file and link registrations have been removed.')}
            >
              Remove Quenlow registrations
            </button>
          </div>
          {message ? (
            <p className="storage-result" role="status" data-testid="integration-message">
              {message}
            </p>
          ) : null}
          {unsaved ? <p className="field-help">Save your desktop choices before choosing defaults or refreshing.</p> : null}
          <p className="field-help">
            Registration applies to your user account. Existing defaults are kept; compatible links and files become additional
            choices in your default applications.
          </p>
          <ul className="integration-associations" aria-label="Current desktop associations" data-testid="integration-associations">
            {status.associations.map((association) => (
              <li key={association.name}>
                <code>{associationName(association.name)}</code> <span>{association.offered ? 'Quenlow available' : 'Not registered'}</span>{' '}
                <span className="association-default">Default: {association.defaultHandler}</span>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </div>
  );
}
