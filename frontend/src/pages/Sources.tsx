// The package sources: one row per repository with its catalog status,
// switching, ordering, labelling, refreshing and removing; adding a source
// after a preview; importing and exporting source lists; local package folders.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, dialogPaths, errorText } from '../api';
import { BusyLine, FormError } from '../components/FormError';
import { Icon } from '../Icon';
import { Sheet } from '../Sheet';
import { SourceAddForm } from '../SourceAddForm';
import { SourceEditForm } from '../SourceEditForm';
import { localDateTime } from '../LibraryRecovery';
import type { BootstrapResult } from '../types/library';
import type { CatalogView } from '../types/packages';
import type { ImportResult } from '../types/projects';
import type { Repository, SourceStatus } from '../types/sources';

type DialogKind = 'add' | 'export' | 'edit' | 'remove' | null;

/** A line of the page tied to the row it belongs to (a source id or a local folder), or to the shelf (null). */
interface RowLine {
  text: string;
  row: string | null;
}

/** A failure of a row's action names the row: "<name>: <message>". */
export function rowErrorText(name: string | null, message: string): string {
  return name ? `${name}: ${message}` : message;
}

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
  const [progress, setProgress] = useState<RowLine | null>(null);
  const [error, setErrorLine] = useState<RowLine | null>(null);
  const [notice, setNotice] = useState('');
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

  const setError = (text: string, row: string | null = null) => setErrorLine(text ? { text, row } : null);

  // Runs one action of the page, then reloads; answers whether it succeeded.
  // `row` ties its progress and failure to a row; `name` prefixes the failure.
  const act = async (action: () => Promise<unknown>, options: { note?: string; row?: string; name?: string } = {}) => {
    const row = options.row ?? null;
    setBusy(true);
    setProgress(options.note ? { text: options.note, row } : null);
    setErrorLine(null);
    setNotice('');
    let ok = true;
    try {
      await action();
    } catch (failure) {
      ok = false;
      if (alive.current) setError(rowErrorText(options.name ?? null, errorText(failure)), row);
    }
    await refresh();
    await loadCatalog();
    if (!alive.current) return ok;
    setBusy(false);
    setProgress(null);
    return ok;
  };

  const lineOf = (row: string | null) => (
    <>
      {progress && progress.row === row ? <BusyLine text={progress.text} testId="source-progress" /> : null}
      {error && error.row === row ? <FormError error={error.text} testId="sources-error" reveal={dialog === null} /> : null}
    </>
  );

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
    const source = sources[index];
    void act(() => api.reorderSources(ids), { row: source.id, name: source.name });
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

  // The dialog stays open until the export answers; a failure shows inside it.
  const exportSources = async () => {
    setErrorLine(null);
    let path: string | null;
    try {
      path = await api.saveSourcesPath();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    if (!path) return;
    const chosen = path;
    if (await act(() => api.exportSources(chosen, includeHeaders))) {
      if (!alive.current) return;
      setDialog(null);
      setNotice(`Exported your sources to ${chosen}.`);
    }
  };

  const removeSource = async () => {
    if (!removing) return;
    const target = removing;
    if (await act(() => api.removeRepository(target.id), { row: target.id, name: target.name })) {
      if (alive.current) setDialog(null);
    }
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
      <FormError error={catalogError} testId="catalog-error" />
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
        {notice ? (
          <p className="storage-result" role="status" data-testid="sources-notice">
            {notice}
          </p>
        ) : null}
        {lineOf(null)}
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
                    void act(() => api.configureRepository(source.id, enabled), { row: source.id, name: source.name });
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
                  onClick={() =>
                    void act(() => api.refreshRepository(source.id), { note: `Refreshing ${source.name}…`, row: source.id, name: source.name })
                  }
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
                    setErrorLine(null);
                    setDialog('remove');
                  }}
                >
                  <Icon name="close" />
                </button>
              </div>
              {lineOf(source.id)}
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
                    void act(() => api.removeLocalPackage(path), { row: path, name: path });
                  }}
                >
                  <Icon name="close" />
                </button>
              </div>
              {lineOf(path)}
            </li>
          ))}
        </ul>
        {sources.length === 0 && localPackages.length === 0 && catalog ? (
          <p className="muted shelf-empty">
            Your catalog starts with the sources you choose. Add the official VRChat feed, a community listing, or one of your own packages.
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
        <FormError error={error?.text} testId="source-export-error" />
        <div className="form-actions">
          <button type="button" className="primary" disabled={busy} data-testid="source-export-confirm" onClick={() => void exportSources()}>
            {busy ? 'Exporting…' : 'Export this list'}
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
        {removing ? (
          <p className="source-remove-target" data-testid="source-remove-target">
            <strong>{removing.name}</strong>
            <code className="source-url">{urlOf(removing.id)}</code>
          </p>
        ) : null}
        <FormError error={error?.text} testId="source-remove-error" />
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
              // The removed row's neighbour takes the focus the dialog hands back.
              const at = sources.findIndex((source) => source.id === removeId);
              const neighbour = sources[at + 1] ?? sources[at - 1];
              keepFocus(neighbour ? `[data-source-id="${neighbour.id}"]` : '[data-testid="local-row"]');
              void removeSource();
            }}
          >
            {busy ? 'Removing…' : 'Remove source'}
          </button>
        </div>
      </Sheet>
    </section>
  );
}
