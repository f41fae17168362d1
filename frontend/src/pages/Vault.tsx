// Backups: the checkpoints recorded in the library, saving a new one, looking
// inside any checkpoint archive and restoring it into a new folder, and
// removing checkpoints with or without their archive. Saving and restoring
// run in Activity; this page only starts them.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { api, dialogPaths } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { rememberOperationLabel } from '../operationLabels';
import { Icon } from '../Icon';
import { localDateTime } from '../LibraryRecovery';
import { Sheet } from '../Sheet';
import type { BootstrapResult } from '../types/library';
import type { ArchiveInspection, Checkpoint } from '../types/vault';
import { sizeText } from '../size';

export interface VaultProps {
  data: BootstrapResult;
  refresh: () => Promise<void>;
  initialProjectId: string | null;
  onDispatch: () => void;
}

type DialogKind = 'save' | 'archive' | 'forget' | null;

export const ENTRY_LIMIT = 250;

/** The destination offered after a parent folder was chosen. */
export function restoreDestination(folder: string): string {
  const trimmed = folder.endsWith('\\') || folder.endsWith('/') ? folder.slice(0, -1) : folder;
  const separator = folder.includes('\\') ? '\\' : '/';
  return `${trimmed}${separator}Restored workspace`;
}

/** One option per workspace with checkpoints, in the order of its first one, named after its last one. */
export function workspaceOptions(checkpoints: Checkpoint[]): { id: string; name: string }[] {
  const names = new Map<string, string>();
  for (const checkpoint of checkpoints) names.set(checkpoint.projectId, checkpoint.projectName);
  const order: string[] = [];
  for (const checkpoint of checkpoints) if (!order.includes(checkpoint.projectId)) order.push(checkpoint.projectId);
  return order.map((id) => ({ id, name: names.get(id) ?? '' }));
}

export function visibleCheckpoints(checkpoints: Checkpoint[], filter: string, search: string): Checkpoint[] {
  const needle = search.toLowerCase();
  return checkpoints.filter(
    (checkpoint) =>
      (filter === 'all' || checkpoint.projectId === filter) &&
      `${checkpoint.label} ${checkpoint.projectName}`.toLowerCase().includes(needle),
  );
}

export function matchingEntries(entries: string[], search: string): string[] {
  const needle = search.toLowerCase();
  const out: string[] = [];
  for (const entry of entries) {
    if (out.length >= ENTRY_LIMIT) break;
    if (entry.toLowerCase().includes(needle)) out.push(entry);
  }
  return out;
}

export function Vault({ data, refresh, initialProjectId, onDispatch }: VaultProps) {
  const checkpoints = data.library.checkpoints;
  const preferences = data.library.preferences;
  const projects = data.projects;
  const [filter, setFilter] = useState('all');
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState<DialogKind>(null);
  const [chosen, setChosen] = useState(initialProjectId ?? projects[0]?.id ?? '');
  const [note, setNote] = useState('');
  const { busy, error, setError, run: act } = useAction();
  const [inspection, setInspection] = useState<ArchiveInspection | null>(null);
  const restoreFormId = useId();
  const [destination, setDestination] = useState('');
  const [removing, setRemoving] = useState<Checkpoint | null>(null);
  const [deleteArchive, setDeleteArchive] = useState(false);
  const [entrySearch, setEntrySearch] = useState('');
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const close = () => {
    if (busy) return;
    setDialog(null);
    setError('');
  };

  const openArchive = (path?: string) =>
    act(async () => {
      const target = path ?? dialogPaths(await api.chooseArchive())[0];
      if (!target) return;
      const found = await api.inspectArchive(target);
      if (!alive.current) return;
      setInspection(found);
      setEntrySearch('');
      setDestination('');
      setDialog('archive');
    });

  const options = useMemo(() => workspaceOptions(checkpoints), [checkpoints]);
  const shown = visibleCheckpoints(checkpoints, filter, search);
  const workspaces = new Set(checkpoints.map((checkpoint) => checkpoint.projectId)).size;
  const entries = inspection ? matchingEntries(inspection.entries, entrySearch) : [];
  const removingName = removing ? removing.label || removing.projectName : '';

  return (
    <section className="vault-page" data-testid="vault-page">
      {/* The dialog around the page carries its heading. */}
      <div className="vault-tools">
        <div className="vault-heading-actions">
          <button type="button" className="text-button" disabled={busy} data-testid="archive-open" onClick={() => void openArchive()}>
            <Icon name="folder" /> Open an archive
          </button>
          <button
            type="button"
            className="primary"
            disabled={busy || projects.length === 0}
            data-testid="checkpoint-save-open"
            onClick={() => {
              setError('');
              setDialog('save');
            }}
          >
            Save a checkpoint
          </button>
        </div>
      </div>

      <div className="vault-summary">
        <div>
          <strong data-testid="checkpoint-count">{checkpoints.length}</strong>
          <span>saved checkpoints</span>
        </div>
        <div>
          <strong data-testid="checkpoint-workspaces">{workspaces}</strong>
          <span>workspaces with history</span>
        </div>
        <div className="vault-motto">
          <span>YOUR IDEAS CAN TAKE A DETOUR.</span>
          <em>There’s always room to come back.</em>
        </div>
      </div>

      <div className="catalog-toolbar">
        <label className="search-field">
          <Icon name="search" />
          <input
            type="search"
            aria-label="Search checkpoints"
            placeholder="Find a project or a moment…"
            value={search}
            data-testid="checkpoint-search"
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        <select
          aria-label="Filter checkpoints by workspace"
          value={filter}
          data-testid="checkpoint-filter"
          onChange={(event) => setFilter(event.target.value)}
        >
          <option value="all">Every workspace</option>
          {options.map((option) => (
            <option key={option.id} value={option.id}>
              {option.name}
            </option>
          ))}
        </select>
      </div>

      <FormError error={dialog === null ? error : null} testId="vault-error" />

      {shown.length === 0 ? (
        <div className="catalog-empty" data-testid="checkpoint-empty">
          <span className="checkpoint-symbol">
            <Icon name="archive" size={22} />
          </span>
          {checkpoints.length === 0 ? (
            <>
              <h2>No backups yet</h2>
              <p className="muted">Save a project before a big change. Your files get an archive and a place in their own timeline.</p>
            </>
          ) : (
            <>
              <h2>No matching backups</h2>
              <p className="muted">Try a different search or workspace.</p>
            </>
          )}
        </div>
      ) : (
        <ul className="checkpoint-list">
          {shown.map((checkpoint) => (
            <li key={`${checkpoint.id}-${checkpoint.path}`} className="checkpoint-card" data-testid="checkpoint-card">
              <span className="checkpoint-symbol">
                <Icon name="archive" size={22} />
              </span>
              <div className="checkpoint-body">
                <p className="eyebrow">{checkpoint.projectName}</p>
                <h3>{checkpoint.label || 'Project backup'}</h3>
                <p className="checkpoint-date">
                  <span>{localDateTime(checkpoint.createdAt)}</span>
                  <span>{sizeText(checkpoint.bytes)}</span>
                </p>
                <ul className="tag-list">
                  <li>{checkpoint.excludedPackages ? 'VPM packages excluded' : 'Packages included'}</li>
                  <li>{checkpoint.sha256 ? 'Archive checksum recorded' : 'External archive'}</li>
                </ul>
              </div>
              <div className="checkpoint-actions">
                <button
                  type="button"
                  className="secondary"
                  disabled={busy}
                  data-testid="checkpoint-explore"
                  onClick={() => void openArchive(checkpoint.path)}
                >
                  Explore &amp; restore
                </button>
                <button
                  type="button"
                  className="icon-button"
                  disabled={busy}
                  aria-label={`Remove checkpoint ${checkpoint.label || checkpoint.projectName}`}
                  title={`Remove checkpoint ${checkpoint.label || checkpoint.projectName}`}
                  data-testid="checkpoint-remove"
                  onClick={() => {
                    setRemoving(checkpoint);
                    setDeleteArchive(false);
                    setError('');
                    setDialog('forget');
                  }}
                >
                  <Icon name="trash" />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}

      <Sheet
        open={dialog === 'save'}
        title="Create backup"
        description="Save a ZIP backup of your project. Follow progress or cancel in Activity."
        busy={busy}
        onClose={close}
        testId="checkpoint-save-dialog"
      >
        <form
          className="sheet-form"
          onSubmit={(event) => {
            event.preventDefault();
            void act(async () => {
              rememberOperationLabel(await api.checkpoint(chosen, note), note);
              if (!alive.current) return;
              setDialog(null);
              onDispatch();
            });
          }}
        >
          <label>
            Workspace
            <select required value={chosen} data-testid="checkpoint-workspace" onChange={(event) => (setChosen(event.target.value), setError(''))}>
              {projects.map((project) => (
                <option key={project.id} value={project.id}>
                  {project.name}
                </option>
              ))}
            </select>
          </label>
          <label>
            A note for future you
            <input
              type="text"
              maxLength={120}
              placeholder="Before the lighting experiment"
              value={note}
              data-testid="checkpoint-note"
              onChange={(event) => (setNote(event.target.value), setError(''))}
            />
          </label>
          <div className="checkpoint-policy" data-testid="checkpoint-policy">
            <p>
              Saved in <code>{preferences.backupDirectory}</code>
            </p>
            <p>
              {preferences.backupExcludeGenerated ? 'Editor caches excluded' : 'Editor caches included'} ·{' '}
              {preferences.backupExcludeGit ? 'Git history excluded' : 'Git history included'} ·{' '}
              {preferences.backupExcludePackages ? 'Restorable VPM packages excluded' : 'Package folders included'}
            </p>
            <p>Close this project in Unity before creating a backup.</p>
          </div>
          <FormError error={error} testId="checkpoint-save-error" />
          <div className="form-actions">
            <button type="submit" className="primary" disabled={busy || !chosen} data-testid="checkpoint-save">
              Create backup
            </button>
          </div>
        </form>
      </Sheet>

      <Sheet
        open={dialog === 'archive'}
        title="Restore backup"
        description="Explore this archive and restore a copy into a new folder. Existing workspaces are never overwritten."
        busy={busy}
        onClose={close}
        testId="archive-dialog"
      >
        {inspection ? (
          <>
            <div className="archive-facts" data-testid="archive-facts">
              <span>{inspection.fileCount.toLocaleString()} entries</span>
              <span>{sizeText(inspection.bytes)} unpacked</span>
              <span>{inspection.hasIntegrityManifest ? 'Contains per-file checksums' : 'ZIP integrity check'}</span>
            </div>
            <div className="archive-location">
              <code data-testid="archive-path">{inspection.path}</code>
            </div>
            <details className="archive-contents">
              <summary>Look inside</summary>
              <label className="search-field">
                <Icon name="search" />
                <input
                  type="search"
                  aria-label="Search archive entries"
                  placeholder="Find a file…"
                  value={entrySearch}
                  data-testid="archive-entry-search"
                  onChange={(event) => setEntrySearch(event.target.value)}
                />
              </label>
              <ul data-testid="archive-entries">
                {entries.map((entry) => (
                  <li key={entry}>
                    <code>{entry}</code>
                  </li>
                ))}
              </ul>
              <p className="field-help">Showing up to 250 matching paths.</p>
            </details>
            <form
              className="sheet-form"
              id={restoreFormId}
              onSubmit={(event) => {
                event.preventDefault();
                void act(async () => {
                  const source = checkpoints.find((entry) => entry.path === inspection.path);
                  const id = await api.restoreArchive(inspection.path, destination);
                  if (source) rememberOperationLabel(id, source.projectName);
                  if (!alive.current) return;
                  setDialog(null);
                  onDispatch();
                });
              }}
            >
              <label>
                New workspace folder
                <span className="field-row">
                  <input
                    type="text"
                    required
                    placeholder="/home/you/Projects/My restored world"
                    value={destination}
                    data-testid="restore-destination"
                    onChange={(event) => (setDestination(event.target.value), setError(''))}
                    // A refused attempt is an attempt: the last one's error goes.
                    onInvalid={() => setError('')}
                  />
                  <button
                    type="button"
                    className="icon-button"
                    aria-label="Choose restore parent folder"
                    title="Choose restore parent folder"
                    disabled={busy}
                    data-testid="restore-parent"
                    onClick={() =>
                      void act(async () => {
                        const folder = dialogPaths(await api.chooseFolder())[0];
                        if (folder && alive.current) setDestination(restoreDestination(folder));
                      })
                    }
                  >
                    <Icon name="folder" />
                  </button>
                </span>
              </label>
              <p className="field-help">Choose a folder that does not exist yet. Restored projects are added to your Quenlow library.</p>
              {!inspection.unityProject ? (
                <p className="form-error" role="alert" data-testid="archive-not-unity">
                  This archive has no Unity workspace at its root.
                </p>
              ) : null}
              <FormError error={error} testId="restore-error" />
            </form>
            {/* Outside the form, so the row sticks to the foot of the whole
                dialog: a long archive listing must not hide it. */}
            <div className="form-actions">
              <button
                type="submit"
                form={restoreFormId}
                className="primary"
                disabled={busy || destination === '' || !inspection.unityProject}
                data-testid="restore-start"
              >
                Restore as a new workspace
              </button>
            </div>
          </>
        ) : null}
      </Sheet>

      <Sheet
        open={dialog === 'forget'}
        title="Remove backup?"
        description="Choose whether to keep its archive on disk or remove it too."
        busy={busy}
        onClose={close}
        testId="checkpoint-forget-dialog"
      >
        <p className="confirm-name" data-testid="checkpoint-forget-name">
          {removingName}
        </p>
        <label className="check-label">
          <input
            type="checkbox"
            checked={deleteArchive}
            data-testid="checkpoint-forget-archive"
            onChange={(event) => setDeleteArchive(event.target.checked)}
          />
          Also delete the ZIP archive from disk
        </label>
        <p className="field-help">
          {deleteArchive
            ? 'The archive will be permanently deleted.'
            : 'Only the backup entry will be removed. The ZIP archive stays in its folder.'}
        </p>
        <FormError error={error} testId="checkpoint-forget-error" />
        <div className="form-actions">
          <button type="button" className="secondary" disabled={busy} onClick={close}>
            Keep backup
          </button>
          <button
            type="button"
            className="primary danger"
            disabled={busy}
            data-testid="checkpoint-forget"
            onClick={() =>
              void act(async () => {
                if (!removing) return;
                await api.forgetCheckpoint(removing.id, deleteArchive);
                await refresh();
                if (alive.current) setDialog(null);
              })
            }
          >
            {deleteArchive ? 'Delete backup & archive' : 'Remove from list'}
          </button>
        </div>
      </Sheet>
    </section>
  );
}
