// The package sources of the library, read-only until the catalog arrives.
import type { BootstrapResult } from '../types';

export function SourcesPage({ data, status }: { data: BootstrapResult; status: string }) {
  const { repositories, localPackages } = data.library;
  return (
    <section className="sources-page" data-testid="sources-page">
      <div className="companion-heading">
        <div>
          <p className="eyebrow">PACKAGE SOURCES</p>
          <h1>Sources</h1>
        </div>
      </div>
      <div className="source-shelf">
        {repositories.length === 0 ? (
          <p className="muted">No package sources yet.</p>
        ) : (
          <ul className="source-list">
            {repositories.map((repository) => (
              <li key={repository.id} className="source-row">
                <strong>{repository.name}</strong>
                <code className="source-url">{repository.url}</code>
                <span className="muted">{repository.enabled ? 'Visible in catalog' : 'Hidden until enabled'}</span>
              </li>
            ))}
          </ul>
        )}
        {localPackages.length > 0 ? (
          <ul className="source-list">
            {localPackages.map((path) => (
              <li key={path} className="source-row local-source">
                <code>{path}</code>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
      <p className="review-note">Adding, checking and arranging package sources is not available in this version of Quenlow yet.</p>
      <p className="source-status" role="status" data-testid="sources-status">
        {status}
      </p>
    </section>
  );
}
