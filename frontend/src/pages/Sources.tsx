// The package sources: one row per repository with its catalog status,
// switching, ordering, labelling, refreshing and removing; adding a source
// after a preview; importing and exporting source lists; local package folders.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, dialogPaths, errorText } from '../api';
import { Icon, Spinner } from '../Icon';
import { Sheet } from '../Sheet';
import { SourceAddForm } from '../SourceAddForm';
import { SourceEditForm } from '../SourceEditForm';
import { localDateTime } from '../LibraryRecovery';
import type { BootstrapResult, CatalogView, ImportResult, Repository, SourceStatus } from '../types';

type DialogKind = 'add' | 'export' | 'edit' | 'remove' | null;

/** The ids in catalog order with the one at `index` swapped with its neighbour. */
export function movedOrder(ids: string[], index: number, step: -1 | 1): string[] {
  const target = index + step;
  if (target < 0 || target >= ids.length) return ids;
  const next = [...ids];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

/** The page error for a folder scan: one line per folder that could not be added. */
export function folderFailureText(result: ImportResult): string {
  return result.failed.map((failure) => `${failure.path}: ${failure.message}`).join('\n');
}

export interface SourcesPageProps {
  data: BootstrapResult;
  status: string;
  refresh: () => Promise<void>;
  /** Opens the Browser links section of Settings. */
  onBrowserLinks?: () => void;
}

/** The status line of a source row. */
export function sourceStatusText(source: SourceStatus): string {
  let text: string;
  if (source.cached) {
    text = source.lastFetchedAt ? `Cached · refreshed ${localDateTime(source.lastFetchedAt)}` : 'Cached';
  } else {
    text = source.error ?? 'Refresh to download a listing';
  }
  return source.enabled ? text : `${text} · hidden from catalog`;
}

export function SourcesPage({ data, status, refresh, onBrowserLinks }: SourcesPageProps) {
  const { repositories, localPackages } = data.library;
  const [catalog, setCatalog] = useState<CatalogView | null>(null);
  const [catalogError, setCatalogError] = useState('');
  const [dialog, setDialog] = useState<DialogKind>(null);
  const [removeId, setRemoveId] = useState<string | null>(null);
  const [editing, setEditing] = useState<Repository | null>(null);
  const [editError, setEditError] = useState('');
  const [includeHeaders, setIncludeHeaders] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState('');
  const [error, setError] = useState('');
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const loadCatalog = useCallback(async () => {
    try {
      const answer = await api.catalog();
      if (!alive.current) return;
      setCatalog(answer);
      setCatalogError('');
    } catch (failure) {
      if (alive.current) setCatalogError(errorText(failure));
    }
  }, []);

  // Any change of the stored sources (name, headers, state, order, fetch time) reloads the catalog.
  const sourcesKey = JSON.stringify(repositories);
  useEffect(() => {
    void loadCatalog();
  }, [sourcesKey, loadCatalog]);

  // Where the focus goes once a shelf action is over: its controls are
  // disabled while it runs, and a moved or removed row leaves its place.
  const focusAfter = useRef<string | null>(null);
  useEffect(() => {
    if (busy || !focusAfter.current) return;
    const [rowSelector, controlSelector] = focusAfter.current.split('|');
    focusAfter.current = null;
    const row = document.querySelector<HTMLElement>(rowSelector) ?? document.querySelector<HTMLElement>('[data-testid="source-row"], [data-testid="local-row"]');
    const control = controlSelector ? row?.querySelector<HTMLElement>(controlSelector) : null;
    (control && !(control as HTMLButtonElement).disabled ? control : row)?.focus();
  });
  const keepFocus = (rowSelector: string, control = '') => {
    focusAfter.current = `${rowSelector}|${control}`;
  };

  const act = async (action: () => Promise<unknown>, note = '') => {
    setBusy(true);
    setProgress(note);
    setError('');
    try {
      await action();
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
    await refresh();
    await loadCatalog();
    if (!alive.current) return;
    setBusy(false);
    setProgress('');
  };

  // Package names each source adds to the catalog.
  const packageCounts = new Map<string, Set<string>>();
  for (const candidate of catalog?.packages ?? []) {
    if (candidate.repositoryId === null) continue;
    const names = packageCounts.get(candidate.repositoryId) ?? new Set<string>();
    names.add(candidate.manifest.name);
    packageCounts.set(candidate.repositoryId, names);
  }
  const countText = (id: string) => {
    const count = packageCounts.get(id)?.size ?? 0;
    return `${count} ${count === 1 ? 'package' : 'packages'}`;
  };
  const urlOf = (id: string) => repositories.find((repository) => repository.id === id)?.url ?? '';
  const sources = catalog?.sources ?? [];
  const removing = sources.find((source) => source.id === removeId) ?? null;

  const move = (index: number, step: -1 | 1) => {
    keepFocus(`[data-source-id="${sources[index].id}"]`, `[data-move="${step}"]`);
    const ids = movedOrder(
      sources.map((source) => source.id),
      index,
      step,
    );
    void act(() => api.reorderSources(ids));
  };

  const addLocalFolder = () =>
    act(async () => {
      const [folder] = dialogPaths(await api.chooseFolder());
      if (!folder) return;
      const result = await api.addLocalFolder(folder);
      if (result.failed.length > 0) throw new Error(folderFailureText(result));
    });

  // The inbox takes the file and opens its review; the page only hands it over.
  const importSources = () =>
    act(async () => {
      const [file] = dialogPaths(await api.chooseSources());
      if (file) await api.openIncoming(file);
    });

  const exportSources = async () => {
    setError('');
    let path: string | null;
    try {
      path = await api.saveSourcesPath();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    if (!path) return;
    const chosen = path;
    setDialog(null);
    await act(() => api.exportSources(chosen, includeHeaders));
  };

  const saveEdit = async (name: string, headers: Record<string, string>) => {
    if (!editing) return;
    setBusy(true);
    setEditError('');
    try {
      await api.updateSource(editing.id, name, headers);
      await refresh();
      await loadCatalog();
      if (alive.current) setDialog(null);
    } catch (failure) {
      if (alive.current) setEditError(errorText(failure));
    }
    if (alive.current) setBusy(false);
  };

  return (
    <section className="sources-page" data-testid="sources-page">
      <div className="companion-heading">
        <div>
          <p className="eyebrow">OFFICIAL + COMMUNITY</p>
          <h1>Sources</h1>
          <p className="muted">Choose where your projects get their packages.</p>
        </div>
        {onBrowserLinks ? (
          <button type="button" className="secondary" data-testid="sources-browser-links" onClick={onBrowserLinks}>
            Browser links
          </button>
        ) : null}
      </div>
      {catalogError ? (
        <p className="form-error" role="alert" data-testid="catalog-error">
          {catalogError}
        </p>
      ) : null}
      <div className="source-shelf" data-testid="source-shelf">
        <div className="section-heading">
          <h2>Package sources</h2>
          <div className="shelf-tools">
            <button type="button" className="secondary" disabled={busy} data-testid="source-import" onClick={() => void importSources()}>
              Import sources
            </button>
            <button
              type="button"
              className="secondary"
              disabled={busy || sources.length === 0}
              data-testid="source-export-open"
              onClick={() => {
                setIncludeHeaders(false);
                setError('');
                setDialog('export');
              }}
            >
              Export list
            </button>
            <button type="button" className="secondary" disabled={busy} data-testid="local-package-add" onClick={() => void addLocalFolder()}>
              Local package
            </button>
            <button type="button" className="primary" disabled={busy} data-testid="source-add-open" onClick={() => setDialog('add')}>
              Add source
            </button>
          </div>
        </div>
        <ul className="source-list">
          {sources.map((source, index) => (
            <li key={source.id} className="source-row" data-testid="source-row" data-source-id={source.id} tabIndex={-1}>
              <label className="check-label">
                <input
                  type="checkbox"
                  data-testid="source-toggle"
                  aria-label={`Show ${source.name} in the catalog`}
                  checked={source.enabled}
                  disabled={busy}
                  onChange={(event) => {
                    const enabled = event.target.checked;
                    keepFocus(`[data-source-id="${source.id}"]`, '[data-testid="source-toggle"]');
                    void act(() => api.configureRepository(source.id, enabled));
                  }}
                />
                <strong>{source.name}</strong>
              </label>
              <code className="source-url">{urlOf(source.id)}</code>
              <span className="muted" data-testid="source-row-status">
                {sourceStatusText(source)}
              </span>
              {source.cached && source.enabled ? (
                <span className="muted" data-testid="source-package-count">
                  {countText(source.id)}
                </span>
              ) : null}
              <div className="source-actions">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Move ${source.name} earlier`}
                  title={`Move ${source.name} earlier`}
                  disabled={busy || index === 0}
                  data-move="-1"
                  onClick={() => move(index, -1)}
                >
                  <Icon name="chevron" className="icon-up" />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Move ${source.name} later`}
                  title={`Move ${source.name} later`}
                  disabled={busy || index === sources.length - 1}
                  data-move="1"
                  onClick={() => move(index, 1)}
                >
                  <Icon name="chevron" className="icon-down" />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Edit source ${source.name}`}
                  title={`Edit source ${source.name}`}
                  disabled={busy}
                  onClick={() => {
                    const record = repositories.find((repository) => repository.id === source.id);
                    if (!record) return;
                    setEditing(record);
                    setEditError('');
                    setDialog('edit');
                  }}
                >
                  <Icon name="settings" />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Refresh ${source.name}`}
                  title={`Refresh ${source.name}`}
                  disabled={busy}
                  onClick={() => void act(() => api.refreshRepository(source.id), `Refreshing ${source.name}…`)}
                >
                  <Icon name="refresh" />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Remove source ${source.name}`}
                  title={`Remove source ${source.name}`}
                  disabled={busy}
                  onClick={() => {
                    setRemoveId(source.id);
                    setError('');
                    setDialog('remove');
                  }}
                >
                  <Icon name="close" />
                </button>
              </div>
            </li>
          ))}
          {localPackages.map((path) => (
            <li key={path} className="source-row" data-testid="local-row" data-local-index={localPackages.indexOf(path)} tabIndex={-1}>
              <span className="local-source">
                <Icon name="folder" /> Local package folder
              </span>
              <code>{path}</code>
              <div className="source-actions">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Remove local package ${path}`}
                  title={`Remove local package ${path}`}
                  disabled={busy}
                  onClick={() => {
                    // The row that takes its place, or the shelf's first row.
                    keepFocus(`[data-local-index="${localPackages.indexOf(path)}"]`);
                    void act(() => api.removeLocalPackage(path));
                  }}
                >
                  <Icon name="close" />
                </button>
              </div>
            </li>
          ))}
        </ul>
        {sources.length === 0 && localPackages.length === 0 && catalog ? (
          <p className="muted shelf-empty">
            Your catalog starts with the sources you choose. Add the official VRChat feed, a community listing, or one of your own packages.
          </p>
        ) : null}
        {progress ? (
          <p className="muted" role="status" data-testid="source-progress">
            <Spinner /> {progress}
          </p>
        ) : null}
        {error ? (
          <p className="form-error" role="alert" data-testid="sources-error">
            {error}
          </p>
        ) : null}
      </div>
      <p className="source-status" role="status">
        <span data-testid="sources-status">{status}</span>. Open a project’s Manage page to install or remove packages.
      </p>

      <Sheet
        open={dialog === 'add'}
        title="Add source"
        description="Preview a repository before adding its packages to your catalog."
        busy={busy}
        onClose={() => setDialog(null)}
        testId="source-add-dialog"
      >
        <SourceAddForm
          onBusyChange={setBusy}
          onAdded={async () => {
            await refresh();
            await loadCatalog();
            if (alive.current) setDialog(null);
          }}
        />
      </Sheet>
      <Sheet
        open={dialog === 'export'}
        title="Export sources"
        description="Export a Quenlow source list with labels, visibility choices and source order."
        busy={busy}
        onClose={() => setDialog(null)}
        testId="source-export-dialog"
      >
        <label className="check-label">
          <input
            type="checkbox"
            data-testid="source-export-headers"
            checked={includeHeaders}
            disabled={busy}
            onChange={(event) => setIncludeHeaders(event.target.checked)}
          />
          <span>Include request headers in the exported file</span>
        </label>
        <p className="field-help">
          Full repository URLs are included. Request headers can contain private access tokens; keep them out of files you intend to share.
        </p>
        {error ? (
          <p className="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="form-actions">
          <button type="button" className="primary" disabled={busy} data-testid="source-export-confirm" onClick={() => void exportSources()}>
            Export this list
          </button>
        </div>
      </Sheet>
      <Sheet
        open={dialog === 'edit'}
        title="Edit source"
        description="Give this source a label and manage the headers used for requests. Existing cached packages stay available."
        busy={busy}
        onClose={() => setDialog(null)}
        testId="source-edit-dialog"
      >
        {editing ? <SourceEditForm key={editing.id} repository={editing} busy={busy} error={editError} onSave={saveEdit} /> : null}
      </Sheet>
      <Sheet
        open={dialog === 'remove'}
        title="Remove source?"
        description="Installed packages remain in your projects. This source will stop supplying versions to your catalog."
        busy={busy}
        onClose={() => setDialog(null)}
        testId="source-remove-dialog"
      >
        {error ? (
          <p className="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="form-actions">
          <button type="button" className="secondary" disabled={busy} onClick={() => setDialog(null)}>
            Keep source
          </button>
          <button
            type="button"
            className="primary"
            disabled={busy || !removing}
            data-testid="source-remove-confirm"
            onClick={() => {
              const id = removeId;
              if (!id) return;
              // The removed row's neighbour takes the focus the dialog hands back.
              const at = sources.findIndex((source) => source.id === id);
              const neighbour = sources[at + 1] ?? sources[at - 1];
              keepFocus(neighbour ? `[data-source-id="${neighbour.id}"]` : '[data-testid="local-row"]');
              setDialog(null);
              void act(() => api.removeRepository(id));
            }}
          >
            Remove source
          </button>
        </div>
      </Sheet>
    </section>
  );
}
