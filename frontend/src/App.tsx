// The root of the page: shows the library view and owns what lies between
// the pages (header, footer, dialogs and which page shows). What one page or
// one concern holds keeps itself in hooks/: the library view, the Unity
// sessions and launches, the toast, the project list's toolbar, the look.
import { Suspense, lazy, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from './api';
import { BootError, BootLoading } from './components/BootScreen';
import { Icon, Spinner } from './Icon';
import { InboxItemDialog } from './InboxItemDialog';
import { useEditorSessions } from './hooks/useEditorSessions';
import { useLibraryView } from './hooks/useLibraryView';
import { usePreviewedPreferences } from './hooks/usePreviewedPreferences';
import { useProjectList } from './hooks/useProjectList';
import { useSearchShortcut } from './hooks/useSearchShortcut';
import { useShellAction } from './hooks/useShellAction';
import { useStartupSync } from './hooks/useStartupSync';
import { useToast } from './hooks/useToast';
import { useUnityLaunch } from './hooks/useUnityLaunch';
import { LogsView } from './Logs';
import { usePageTransition, useTabIndicator } from './motion';
import { Sheet } from './Sheet';
import { ProjectDetail, ProjectsPage } from './pages/Projects';
import { ProjectSettingsDialog } from './pages/ProjectSettingsDialog';
import { RemoveProjectDialog } from './pages/RemoveProjectDialog';
import { AddProjectsDialog } from './pages/AddProjectsDialog';
import { CollectionsDialog } from './pages/CollectionsDialog';
import { DEFAULT_DISPLAY, collectionPatch, favoritePatch } from './projectList';
import { NewProjectDialog } from './pages/NewProjectDialog';
import { recycledWorkspaceName, rememberedOperationLabel, rememberedWorkspaceName } from './operationLabels';
import { SourcesPage } from './pages/Sources';
import { Toast } from './Toast';
import type { SettingsSection } from './pages/Settings';
import type { BootstrapResult } from './types/library';
import type { WorkspaceView } from './types/projects';

const Settings = lazy(() => import('./pages/Settings').then((module) => ({ default: module.Settings })));
const Vault = lazy(() => import('./pages/Vault').then((module) => ({ default: module.Vault })));
const Dispatch = lazy(() => import('./pages/Dispatch').then((module) => ({ default: module.Dispatch })));

export type Tab = 'projects' | 'sources' | 'settings';
export type DialogSlot = 'add' | 'create' | 'activity' | 'backups' | 'edit' | 'remove' | 'collections';

const TABS: { id: Tab; label: string; icon: string }[] = [
  { id: 'projects', label: 'Projects', icon: 'folder' },
  { id: 'sources', label: 'Sources', icon: 'sources' },
  { id: 'settings', label: 'Settings', icon: 'settings' },
];

const NO_PROJECTS: WorkspaceView[] = [];

function Loading({ inDialog = false }: { inDialog?: boolean }) {
  return inDialog ? (
    <p className="muted">Loading…</p>
  ) : (
    <div className="page-loading" role="status">
      <Spinner /> Loading…
    </div>
  );
}

/** `first`: the answer of the page's first library request, when it came before the first render. */
export function App({ first = null }: { first?: BootstrapResult | null } = {}) {
  const editorSessions = useEditorSessions();
  const [inboxOpen, setInboxOpen] = useState(false);
  const openInbox = useCallback(() => setInboxOpen(true), []);
  const { view, loadError, load: loadView, reload, snapshotRestored } = useLibraryView(first, openInbox);
  const toast = useToast();
  const showToast = toast.show;
  const [tab, setTab] = useState<Tab>('projects');
  const [slot, setSlot] = useState<DialogSlot | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [settingsSection, setSettingsSection] = useState<SettingsSection>('appearance');
  const [logs, setLogs] = useState<{ open: boolean; path: string | null }>({ open: false, path: null });
  const { pending, runAction } = useShellAction(reload, showToast);

  const showProjectList = useCallback(() => {
    setTab('projects');
    setSelectedId(null);
  }, []);

  // After a restore in Settings, "Open my space" shows the restored library.
  const openRestoredLibrary = useCallback(async () => {
    if (!(await loadView())) return;
    showProjectList();
  }, [loadView, showProjectList]);

  const navRef = useRef<HTMLElement | null>(null);
  useTabIndicator(navRef, view ? tab : '');
  const transition = usePageTransition(tab);
  const shownTab = transition.shown;

  const sourcesStatus = useStartupSync(view, reload, showToast);

  // A new first inbox item opens the inbox.
  const firstIncomingId = view?.library.incoming[0]?.id ?? null;
  useEffect(() => {
    if (firstIncomingId !== null) setInboxOpen(true);
  }, [firstIncomingId]);

  const { preferences: effectivePrefs, preview: previewPrefs } = usePreviewedPreferences(view?.library.preferences ?? null);
  const design = effectivePrefs?.design ?? 'Orbit';
  const display = view?.library.preferences?.libraryDisplay ?? DEFAULT_DISPLAY;
  const list = useProjectList(view?.projects, display, design);
  const { searchRef, focusSearch } = useSearchShortcut(showProjectList);

  // A reload that no longer lists the shown project drops it, and with it
  // the dialogs opened for it: a later "Manage" must not reopen them for
  // another project.
  const selectedGone = view !== null && selectedId !== null && !view.projects.some((project) => project.id === selectedId);
  useEffect(() => {
    if (!selectedGone) return;
    setSelectedId(null);
    setSlot((open) => (open === 'edit' || open === 'remove' ? null : open));
  }, [selectedGone]);

  const goToSettings = useCallback((section: SettingsSection) => {
    setSettingsSection(section);
    setTab('settings');
    setSlot(null);
  }, []);
  const goToUnitySettings = useCallback(() => goToSettings('editors'), [goToSettings]);

  const unity = useUnityLaunch({
    editorSessions,
    projects: view?.projects ?? NO_PROJECTS,
    runAction,
    reload,
    showToast,
    withdrawToast: toast.withdraw,
    onSetUpUnity: goToUnitySettings,
  });

  if (!view) {
    if (!loadError) return <BootLoading />;
    return <BootError error={loadError} reload={reload} onSnapshotRestored={snapshotRestored} />;
  }

  const collections = view.library.collections;
  const incoming = view.library.incoming;
  const selected = selectedId ? view.projects.find((project) => project.id === selectedId) : undefined;
  const editorCount = view.library.editors.length;

  let page: ReactNode;
  if (shownTab === 'projects') {
    page = selected ? (
      <ProjectDetail
        project={selected}
        pending={pending}
        running={unity.running(selected.id)}
        onBack={() => setSelectedId(null)}
        onOpen={(project) => void unity.openInUnity(project)}
        onFolder={(project) => void runAction(() => api.reveal(project.path))}
        onBackups={() => setSlot('backups')}
        onSettings={() => setSlot('edit')}
        onActivity={() => setSlot('activity')}
        onRemove={() => setSlot('remove')}
        allowPrerelease={view.library.preferences.allowPrerelease}
        refresh={reload}
        onSources={() => setTab('sources')}
      />
    ) : (
      <ProjectsPage
        design={design}
        projects={list.shown}
        total={view.projects.length}
        pending={pending}
        editorCount={editorCount}
        collections={collections}
        search={list.search}
        onSearch={list.setSearch}
        searchRef={searchRef}
        filter={list.filter}
        onFilter={list.setFilter}
        sort={display.sort}
        onSort={(sort) => void runAction(() => api.libraryDisplay({ ...display, sort }))}
        viewOverride={list.viewOverride}
        onViewOverride={list.setViewOverride}
        onRefresh={() => void reload()}
        running={unity.running}
        onOpen={(project) => void unity.openInUnity(project)}
        onManage={setSelectedId}
        onFavorite={(project) => void runAction(() => api.update(project.id, favoritePatch(project)))}
        onCollection={(project, collectionId) => void runAction(() => api.update(project.id, collectionPatch(project, collectionId)))}
        onAdd={() => setSlot('add')}
        onNew={() => setSlot('create')}
        onCollections={() => setSlot('collections')}
        onSetUpUnity={goToUnitySettings}
        onBackups={() => setSlot('backups')}
        launchProblem={unity.launchProblem}
        onViewLaunchLog={(path) => setLogs({ open: true, path })}
        onDismissLaunch={unity.dismissLaunch}
      />
    );
  } else if (shownTab === 'sources') {
    page = <SourcesPage data={view} status={sourcesStatus} refresh={reload} onBrowserLinks={() => goToSettings('integration')} />;
  } else {
    page = (
      <Suspense fallback={<Loading />}>
        <Settings
          data={view}
          refresh={reload}
          onLibraryRestored={openRestoredLibrary}
          onSnapshotRestored={snapshotRestored}
          onPreview={previewPrefs}
          initialSection={settingsSection}
        />
      </Suspense>
    );
  }

  return (
    <div className="companion-shell" data-design={design} data-testid="companion-shell">
      <header className="companion-header">
        <button
          type="button"
          className="companion-brand"
          title="Go to projects"
          data-testid="brand"
          onClick={showProjectList}
        >
          <span className="companion-logo" aria-hidden="true">
            q<span>•</span>
          </span>
          <span className="brand-word">
            quenlow<span className="brand-stop">.</span>
          </span>
          <span className="brand-design">{design}</span>
        </button>
        <nav aria-label="Main navigation" className="companion-tabs" ref={navRef}>
          {TABS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={tab === entry.id ? 'active' : undefined}
              aria-current={tab === entry.id ? 'page' : undefined}
              data-testid={`tab-${entry.id}`}
              onClick={() => {
                setTab(entry.id);
                // A plain tab click opens Settings on its first section; only the shell's own links pick another.
                if (entry.id === 'settings') setSettingsSection('appearance');
                if (entry.id === 'projects') setSelectedId(null);
              }}
            >
              <Icon name={entry.icon} />
              {entry.label}
              {tab === entry.id ? <span className="tab-indicator" aria-hidden="true" /> : null}
            </button>
          ))}
        </nav>
        <div className="companion-tools">
          {incoming.length > 0 ? (
            <button
              type="button"
              className="incoming-trigger"
              aria-label={`Review source links, ${incoming.length} pending`}
              data-testid="inbox-badge"
              onClick={() => setInboxOpen(true)}
            >
              <Icon name="inbox" />
              {incoming.length}
            </button>
          ) : null}
          <button type="button" className="icon-button" aria-label="Activity" title="Activity" data-testid="open-activity" onClick={() => setSlot('activity')}>
            <Icon name="activity" />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Logs"
            title="Logs"
            data-testid="open-logs"
            onClick={() => setLogs({ open: true, path: null })}
          >
            <Icon name="logs" />
          </button>
        </div>
      </header>

      {loadError ? (
        <div className="inline-error" role="alert" data-testid="load-error">
          <span>{loadError}</span>
          <button type="button" className="secondary" data-testid="load-retry" onClick={() => void reload()}>
            Retry
          </button>
        </div>
      ) : null}

      <main
        className={transition.phase === 'shown' ? 'companion-main' : `companion-main page-${transition.phase}`}
        key={shownTab}
        onAnimationEnd={transition.settle}
      >
        {page}
      </main>

      <footer className="companion-footer">
        <span data-testid="footer-version">Quenlow {view.version}</span>
        <span className="footer-editors" data-testid="footer-editors">
          {editorCount} Unity installation{editorCount === 1 ? '' : 's'}
        </span>
        <button type="button" className="footer-logs" data-testid="footer-logs" onClick={() => setLogs({ open: true, path: null })}>
          Logs
        </button>
      </footer>

      <Toast text={toast.text} onDismiss={toast.dismiss} />

      {slot === 'activity' ? (
        <Sheet
          open
          eyebrow="OPERATIONS"
          title="Activity"
          description="Your downloads, file operations, and finished work, with room to see what happened."
          onClose={() => setSlot(null)}
          testId="activity-dialog"
        >
          <Suspense fallback={<Loading inDialog />}>
            <Dispatch
              refresh={reload}
              onReadLog={(path) => setLogs({ open: true, path })}
              projects={view.projects}
              checkpoints={view.library.checkpoints}
              labelOf={rememberedOperationLabel}
              workspaceNameOf={(id) => rememberedWorkspaceName(id) ?? recycledWorkspaceName(view.library.activity, id)}
            />
          </Suspense>
        </Sheet>
      ) : null}
      {slot === 'create' ? (
        <NewProjectDialog
          data={view}
          onClose={() => setSlot(null)}
          onCreated={() => {
            setSlot('activity');
            void reload();
          }}
          onSettings={goToUnitySettings}
        />
      ) : null}
      {slot === 'add' ? (
        <AddProjectsDialog
          pending={pending}
          onClose={() => setSlot(null)}
          run={(action) => void runAction(action)}
          onImported={() => {
            setSlot(null);
            showProjectList();
          }}
        />
      ) : null}
      {slot === 'collections' ? (
        <CollectionsDialog collections={collections} pending={pending} onClose={() => setSlot(null)} run={(action) => void runAction(action)} />
      ) : null}
      {slot === 'backups' ? (
        <Sheet
          open
          eyebrow="PROJECT BACKUPS"
          title="Backups"
          description="Create or restore project backups. Restore into a new folder when needed."
          onClose={() => setSlot(null)}
          testId="backups-dialog"
        >
          <Suspense fallback={<Loading inDialog />}>
            <Vault data={view} refresh={reload} initialProjectId={selectedId} onDispatch={() => setSlot('activity')} />
          </Suspense>
        </Sheet>
      ) : null}
      {slot === 'edit' && selected ? (
        <ProjectSettingsDialog
          key={selected.id}
          project={selected}
          editors={view.library.editors}
          pending={pending}
          onClose={() => setSlot(null)}
          onSave={(patch) => runAction(() => api.update(selected.id, patch))}
        />
      ) : null}
      {slot === 'remove' && selected ? (
        <RemoveProjectDialog
          project={selected}
          onClose={() => setSlot(null)}
          onRemoved={(message) => {
            setSlot(null);
            setSelectedId(null);
            // The detail view that opened the dialog is gone: the focus goes to the list.
            focusSearch();
            showToast(message);
            void reload();
          }}
        />
      ) : null}
      {logs.open ? <LogsView initialPath={logs.path} projects={view.projects} onClose={() => setLogs({ open: false, path: null })} /> : null}
      {inboxOpen && incoming.length > 0 ? (
        <InboxItemDialog
          key={incoming[0].id}
          item={incoming[0]}
          count={incoming.length}
          onClose={() => setInboxOpen(false)}
          onHandled={async () => {
            await api.dismissIncoming(incoming[0].id);
            await reload();
          }}
          onChanged={() => void reload()}
        />
      ) : null}
    </div>
  );
}
