// The Packages panel of a project's detail view: the change basket built
// against the catalog (the four VRChat packages first), the review of the
// resolved plan with its warnings, and the apply, which runs in Dispatch.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { FormError } from '../components/FormError';
import { useVisibleRows } from '../hooks/useVisibleRows';
import { Icon } from '../Icon';
import { Sheet } from '../Sheet';
import type { Candidate, CatalogView, PackageRequest } from '../types/packages';
import type { WorkspaceView } from '../types/projects';

/** What the panel reads of a review plan. */
export interface PackagePlan {
  id: string;
  requests?: PackageRequest[];
  changes: { id: string; name: string; action: string; from: string | null; to: string | null; reason?: string; sourceName: string | null }[];
  warnings: string[];
  legacyAssets: string[];
  manifestChanges: boolean;
}

export const OFFICIAL_PACKAGES: { id: string; name: string }[] = [
  { id: 'com.vrchat.avatars', name: 'VRChat SDK - Avatars' },
  { id: 'com.vrchat.worlds', name: 'VRChat SDK - Worlds' },
  { id: 'com.vrchat.base', name: 'VRChat SDK - Base' },
  { id: 'com.vrchat.core.vpm-resolver', name: 'VRChat Package Resolver' },
];

const OFFICIAL_IDS = OFFICIAL_PACKAGES.map((entry) => entry.id);

function fixedName(id: string): string | undefined {
  return OFFICIAL_PACKAGES.find((entry) => entry.id === id)?.name;
}

/** Candidate versions per package name, in catalog order, first of each version only. */
export function versionMap(catalog: CatalogView | null, allowPrerelease: boolean): Map<string, Candidate[]> {
  const map = new Map<string, Candidate[]>();
  for (const candidate of catalog?.packages ?? []) {
    const { name, version } = candidate.manifest;
    if (!allowPrerelease && version.includes('-')) continue;
    const list = map.get(name) ?? [];
    if (list.some((seen) => seen.manifest.version === version)) continue;
    list.push(candidate);
    map.set(name, list);
  }
  return map;
}

function displayName(id: string, candidates: Candidate[]): string {
  return candidates[0]?.manifest.displayName || fixedName(id) || '';
}

export function rowLabel(id: string, candidates: Candidate[]): string {
  return displayName(id, candidates) || id;
}

// Built on first use: a collator loads the locale's collation data, which
// the start of the page need not wait for.
let idCollator: Intl.Collator | null = null;
const byId = (a: string, b: string): number => (idCollator ??= new Intl.Collator()).compare(a, b);

/** Every row id in order (the four first, the rest by id) with the lower-cased text a search looks in. */
export function packageIndex(project: WorkspaceView, versions: Map<string, Candidate[]>): { id: string; text: string }[] {
  const ids = new Set<string>([...OFFICIAL_IDS, ...project.packages.map((entry) => entry.id), ...versions.keys()]);
  const rest = [...ids].filter((id) => !OFFICIAL_IDS.includes(id)).sort(byId);
  return [...OFFICIAL_IDS, ...rest].map((id) => ({ id, text: `${id} ${displayName(id, versions.get(id) ?? [])}`.toLowerCase() }));
}

/** The ids of the index whose text holds the search, in index order. */
export function searchRows(index: { id: string; text: string }[], search: string): string[] {
  const needle = search.toLowerCase();
  const rows: string[] = [];
  for (const entry of index) if (entry.text.includes(needle)) rows.push(entry.id);
  return rows;
}

/** Row ids: the four first in their order, the rest by id. */
export function packageRows(project: WorkspaceView, versions: Map<string, Candidate[]>, search: string): string[] {
  return searchRows(packageIndex(project, versions), search);
}

/** The default version: the newest stable one, else the newest. */
export function defaultVersion(candidates: Candidate[]): string {
  const stable = candidates.find((candidate) => !candidate.manifest.version.includes('-'));
  return (stable ?? candidates[0])?.manifest.version ?? '';
}

function badge(action: string): string {
  if (action === 'remove') return 'Remove';
  if (action === 'update') return 'Update';
  return 'Install';
}

interface RowProps {
  id: string;
  installed: string | null;
  present: boolean;
  candidates: Candidate[];
  request: PackageRequest | undefined;
  busy: boolean;
  onChange: (request: PackageRequest) => void;
  onUndo: () => void;
  /** The chosen version when the panel keeps it (rows scrolled away are not drawn). */
  chosen?: string;
  onChoose?: (version: string) => void;
  rowRef?: (row: HTMLElement | null) => void;
}

export const PackageRow = memo(function PackageRow({
  id,
  installed,
  present,
  candidates,
  request,
  busy,
  onChange,
  onUndo,
  chosen: kept,
  onChoose,
  rowRef,
}: RowProps) {
  const [own, setOwn] = useState('');
  const chosen = kept ?? own;
  const setChosen = onChoose ?? setOwn;
  const label = rowLabel(id, candidates);
  const versions = candidates.map((candidate) => candidate.manifest.version);
  const version = versions.includes(chosen) ? chosen : defaultVersion(candidates);
  const official = OFFICIAL_IDS.includes(id);
  let install: { label: string; primary: boolean; disabled: boolean } | null = null;
  if (candidates.length > 0) {
    if (installed === null) install = { label: 'Install', primary: true, disabled: !version };
    else if (version === installed && present) install = { label: 'Installed', primary: false, disabled: true };
    else install = { label: 'Update', primary: false, disabled: !version };
  }
  return (
    <tr className={`package-row${request ? ' has-change' : ''}`} data-package-id={id} ref={rowRef}>
      <td>
        <div className="package-identity">
          <span className={`package-symbol${official ? ' official' : ''}`} aria-hidden="true">
            <Icon name="archive" />
          </span>
          <div className="package-name">
            <strong title={label}>{label}</strong>
            {label !== id ? (
              <small className="muted" title={id}>
                {id}
              </small>
            ) : null}
          </div>
        </div>
      </td>
      <td className="package-installed">
        {installed ?? '—'}
        {installed !== null && !present ? <small className="project-warning"> Missing files</small> : null}
      </td>
      <td>
        {candidates.length > 0 ? (
          <select aria-label={`Version for ${label}`} value={version} disabled={busy} onChange={(event) => setChosen(event.target.value)}>
            {versions.map((entry) => (
              <option key={entry} value={entry}>
                {entry}
              </option>
            ))}
          </select>
        ) : (
          <span className="muted package-no-versions">{installed !== null ? 'Not in sources' : 'Refresh sources'}</span>
        )}
      </td>
      <td className="package-actions">
        {request ? (
          <>
            <span className="change-badge">{badge(request.action)}</span>
            <button type="button" className="icon-button" aria-label={`Undo change for ${label}`} disabled={busy} onClick={onUndo}>
              <Icon name="close" />
            </button>
          </>
        ) : (
          <>
            {install ? (
              <button
                type="button"
                className={install.primary ? 'primary' : 'secondary'}
                disabled={busy || install.disabled}
                onClick={() => onChange({ id, action: 'install', version })}
              >
                {install.label === 'Installed' ? <Icon name="check" /> : null}
                {install.label}
              </button>
            ) : null}
            {installed !== null ? (
              <button
                type="button"
                className="icon-button"
                aria-label={`Remove ${label}`}
                disabled={busy}
                onClick={() => onChange({ id, action: 'remove', version: null })}
              >
                <Icon name="trash" />
              </button>
            ) : null}
          </>
        )}
      </td>
    </tr>
  );
});

export interface ProjectPackagesProps {
  project: WorkspaceView;
  allowPrerelease: boolean;
  refresh: () => Promise<void>;
  onSources: () => void;
  onActivity: () => void;
}

/** Why a change the user did not ask for is in the plan, or null for a requested one. */
export function changeReason(change: PackagePlan['changes'][number], requested: Set<string>): string | null {
  if (requested.has(change.id) || !change.reason) return null;
  return change.reason;
}

/** The small line under a change's name: its source, else its id unless the name already is the id. */
export function changeOrigin(change: PackagePlan['changes'][number]): string | null {
  if (change.sourceName) return change.sourceName;
  return change.name === change.id ? null : change.id;
}

function ReviewChanges({ plan, requested }: { plan: PackagePlan; requested: Set<string> }) {
  return (
    <ul className="creation-package-list review-changes">
      {plan.changes.map((change) => {
        const origin = changeOrigin(change);
        const reason = changeReason(change, requested);
        return (
          <li key={change.id} data-change-id={change.id}>
            <span className="package-change-action">{change.action}</span>
            <span className="review-change-name">
              <strong>{change.name}</strong>
              {origin ? <small className="muted">{origin}</small> : null}
              {reason ? (
                <small className="review-change-reason" data-testid="change-reason">
                  {reason}
                </small>
              ) : null}
            </span>
            <span className="review-change-versions">
              {change.from ? `${change.from} → ` : ''}
              {change.to ?? 'Remove'}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

// Where the last failure is shown: above the table, or in the pending-changes
// bar when its "Review changes" was pressed (that bar sits at the foot of a
// long table, far from the top).
type ErrorPlace = 'top' | 'pending';

export function ProjectPackages({ project, allowPrerelease, refresh, onSources, onActivity }: ProjectPackagesProps) {
  const [catalog, setCatalog] = useState<CatalogView | null>(null);
  const [basket, setBasket] = useState<PackageRequest[]>([]);
  const [plan, setPlan] = useState<PackagePlan | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [errorPlace, setErrorPlace] = useState<ErrorPlace>('top');
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const running = useRef(false);
  const body = useRef<HTMLTableSectionElement>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      // The mark times the drawing that follows the catalog's answer (bench/packages_bench.mjs).
      const catalogAnswer = api.catalog().then((answer) => (performance.mark?.('packages-catalog'), answer));
      const [nextCatalog, nextBasket] = await Promise.all([catalogAnswer, api.basket(project.id)]);
      setCatalog(nextCatalog);
      setBasket(nextBasket);
    } catch (failure) {
      setErrorPlace('top');
      setError(errorText(failure));
    } finally {
      setLoading(false);
    }
  }, [project.id]);

  // Loads on the first draw and again with every new view of the project.
  useEffect(() => {
    void load();
  }, [load, project]);

  const guard = useCallback(async (action: () => Promise<void>, place: ErrorPlace = 'top') => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (failure) {
      setErrorPlace(place);
      setError(errorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);

  const saveBasket = (next: PackageRequest[]) =>
    guard(async () => {
      await api.saveBasket(project.id, next);
      setBasket(next);
      setPlan(null);
    });

  const versions = useMemo(() => versionMap(catalog, allowPrerelease), [catalog, allowPrerelease]);
  // Sorting and the search texts are made once per catalog; a keystroke only filters.
  const index = useMemo(() => packageIndex(project, versions), [project, versions]);
  const rows = useMemo(() => searchRows(index, search), [index, search]);
  const installedById = useMemo(() => new Map(project.packages.map((entry) => [entry.id, entry])), [project.packages]);
  const requestById = useMemo(() => new Map(basket.map((entry) => [entry.id, entry])), [basket]);
  const requested = useMemo(() => new Set((plan?.requests ?? basket).map((entry) => entry.id)), [plan, basket]);
  const visible = useVisibleRows(rows.length, body);
  const disabled = busy || loading;
  const unavailable = (catalog?.sources ?? []).some((source) => source.error);

  const refreshSources = () =>
    guard(async () => {
      const view = await api.bootstrap();
      const failures: string[] = [];
      for (const repository of view.library.repositories) {
        if (!repository.enabled) continue;
        try {
          await api.refreshRepository(repository.id);
        } catch (failure) {
          failures.push(`${repository.name}: ${errorText(failure)}`);
        }
      }
      await load();
      await refresh();
      if (failures.length > 0) throw new Error(failures.join('\n'));
    });

  const drawn = rows.slice(visible.start, visible.end);
  return (
    <section className="project-packages" data-testid="project-packages">
      <div className="packages-heading">
        <div>
          <h2>Packages</h2>
          <p className="muted">Install, update or remove the SDK and community packages.</p>
        </div>
        <div className="packages-heading-actions">
          <button
            type="button"
            className="secondary"
            disabled={disabled}
            onClick={() =>
              void guard(async () => {
                const answer = await api.prepareAllUpdates(project.id);
                setBasket(answer.plan.requests ?? []);
                setPlan(answer.plan);
              })
            }
          >
            Update all
          </button>
          <button type="button" className="icon-button" aria-label="Refresh package sources" disabled={disabled} onClick={() => void refreshSources()}>
            <Icon name="refresh" />
          </button>
        </div>
      </div>
      <div className="package-search">
        <input
          type="search"
          placeholder="Search packages…"
          aria-label="Search packages"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <button type="button" className="secondary" onClick={onSources}>
          Manage sources
        </button>
      </div>
      {errorPlace === 'top' ? <FormError error={error} testId="packages-error" reveal={plan === null} /> : null}
      {loading ? <p className="muted packages-loading">Loading packages…</p> : null}
      <table className="packages-table" data-row-count={rows.length}>
        <thead>
          <tr className="package-table-head">
            <th>Package</th>
            <th>Installed</th>
            <th>Version</th>
            <th>Action</th>
          </tr>
        </thead>
        <tbody ref={body}>
          {visible.start > 0 ? <tr className="package-spacer" aria-hidden="true" style={{ height: visible.start * visible.rowHeight }} /> : null}
          {drawn.map((id, index) => {
            const installed = installedById.get(id);
            return (
              <PackageRow
                key={id}
                id={id}
                installed={installed ? installed.version : null}
                present={installed ? installed.present : false}
                candidates={versions.get(id) ?? []}
                request={requestById.get(id)}
                busy={disabled}
                chosen={chosen[id] ?? ''}
                onChoose={(version) => setChosen((current) => ({ ...current, [id]: version }))}
                rowRef={index === 0 ? visible.measure : undefined}
                onChange={(request) => void saveBasket([...basket.filter((entry) => entry.id !== request.id), request])}
                onUndo={() => void saveBasket(basket.filter((entry) => entry.id !== id))}
              />
            );
          })}
          {visible.end < rows.length ? (
            <tr className="package-spacer" aria-hidden="true" style={{ height: (rows.length - visible.end) * visible.rowHeight }} />
          ) : null}
        </tbody>
      </table>
      {unavailable ? (
        <p className="package-source-warning">
          <span>Some sources are unavailable. Refresh sources to load their packages.</span>
          <button type="button" className="text-button" onClick={onSources}>
            Sources
          </button>
        </p>
      ) : null}
      {basket.length > 0 ? (
        <div className="pending-changes" data-testid="pending-changes">
          <div className="pending-changes-bar">
            <span>
              {basket.length} pending change{basket.length === 1 ? '' : 's'}
            </span>
            <button
              type="button"
              className="primary"
              disabled={busy}
              onClick={() => void guard(async () => setPlan(await api.reviewPackages(project.id, false)), 'pending')}
            >
              Review changes
            </button>
          </div>
          {errorPlace === 'pending' ? <FormError error={error} testId="packages-error" reveal={plan === null} /> : null}
        </div>
      ) : null}
      <Sheet
        open={plan !== null}
        title="Review package changes"
        description="Required dependencies are included. Apply these changes to this project?"
        busy={busy}
        onClose={() => setPlan(null)}
        testId="package-review"
      >
        {plan ? (
          <>
            <ReviewChanges plan={plan} requested={requested} />
            {plan.warnings.map((warning) => (
              <p key={warning} className="review-warning" role="note">
                <Icon name="warning" /> {warning}
              </p>
            ))}
            {plan.legacyAssets.length > 0 ? (
              <details className="legacy-review" open>
                <summary>{plan.legacyAssets.length} legacy file or folder paths to remove</summary>
                {plan.legacyAssets.map((path) => (
                  <div key={path}>
                    <code>{path}</code>
                  </div>
                ))}
              </details>
            ) : null}
            {plan.changes.length === 0 ? <p className="muted">These packages are already up to date.</p> : null}
            <FormError error={error} />
            <div className="form-actions">
              <button type="button" className="secondary" disabled={busy} onClick={() => setPlan(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="primary"
                data-testid="apply-changes"
                disabled={busy || (plan.changes.length === 0 && !plan.manifestChanges)}
                onClick={() =>
                  void guard(async () => {
                    await api.applyPackages(plan.id);
                    setPlan(null);
                    onActivity();
                  })
                }
              >
                {busy ? 'Starting…' : 'Apply changes'}
              </button>
            </div>
          </>
        ) : null}
      </Sheet>
    </section>
  );
}
