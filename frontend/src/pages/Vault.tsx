// Backups, loaded on first use: the checkpoints recorded in the library.
import { localDateTime } from '../LibraryRecovery';
import type { BootstrapResult } from '../types';

export interface VaultProps {
  data: BootstrapResult;
  refresh: () => Promise<void>;
  initialProjectId: string | null;
  onDispatch: () => void;
}

export function megabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function Vault({ data }: VaultProps) {
  const checkpoints = data.library.checkpoints;
  return (
    <section className="vault-page" data-testid="vault-page">
      <div className="catalog-heading">
        <div>
          <p className="eyebrow">THE VAULT</p>
          <h1>Backups</h1>
          <p className="muted">
            Checkpoints are saved in <code>{data.library.preferences.backupDirectory}</code>.
          </p>
        </div>
      </div>
      {checkpoints.length === 0 ? (
        <div className="catalog-empty">
          <p>No checkpoints yet.</p>
        </div>
      ) : (
        <ul className="checkpoint-list">
          {checkpoints.map((checkpoint) => (
            <li key={checkpoint.id} className="checkpoint-card">
              <strong>{checkpoint.label || checkpoint.projectName}</strong>
              <p className="checkpoint-date">
                {checkpoint.projectName} · {localDateTime(checkpoint.createdAt)} · {megabytes(checkpoint.bytes)}
              </p>
              <code>{checkpoint.path}</code>
            </li>
          ))}
        </ul>
      )}
      <p className="checkpoint-policy">
        Saving, inspecting and restoring checkpoints is not available in this version of Quenlow yet.
      </p>
    </section>
  );
}
