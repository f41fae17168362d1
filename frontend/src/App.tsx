// The root of the page: shows the library view and owns what lies between
// the pages (header, footer, dialogs, the toast and opening a workspace in
// Unity). The view, the Unity sessions and the toast keep themselves in hooks/.
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, errorText, isMissingCommand } from './api';
import { applyAppearance } from './appearance';
import { Icon, Spinner } from './Icon';
import { InboxItemDialog } from './InboxItemDialog';
import { useEditorSessions } from './hooks/useEditorSessions';
import { useLibraryView } from './hooks/useLibraryView';
import { useToast } from './hooks/useToast';
import { LibraryRecovery } from './LibraryRecovery';
import { LogsView } from './Logs';
import { usePageTransition, useTabIndicator } from './motion';
import { Sheet } from './Sheet';
import { ProjectDetail, ProjectsPage, type LaunchProblem } from './pages/Projects';
import { ProjectSettingsDialog } from './pages/ProjectSettingsDialog';
import { RemoveProjectDialog } from './pages/RemoveProjectDialog';
import { AddProjectsDialog } from './pages/AddProjectsDialog';
import { CollectionsDialog } from './pages/CollectionsDialog';
import type { LayoutOverride } from './pages/ProjectLibrary';
import { DEFAULT_DISPLAY, collectionPatch, favoritePatch, shownProjects as arrangeProjects, type ProjectFilter } from './projectList';
import { NewProjectDialog } from './pages/NewProjectDialog';
import { rememberedOperationLabel } from './operationLabels';
import { SourcesPage } from './pages/Sources';
import { Toast } from './Toast';
import type { SettingsSection } from './pages/Settings';
import type { BootstrapResult, EditorSession, Preferences, WorkspaceView } from './types';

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

/** The session that counts for a workspace: its first one still opening or running. */
export function activeSession(sessions: EditorSession[], projectId: string): EditorSession | undefined {
  return sessions.find((session) => session.projectId === projectId && (session.status === 'running' || session.status === 'opening'));
}

/** A launch failure that asks the user to register or choose Unity first. */
export function needsUnitySetup(text: string): boolean {
  return /register unity/i.test(text) || /editor.*missing/is.test(text) || /executable.*missing/is.test(text);
}

function failedLaunch(sessions: EditorSession[], dismissed: string | null, projects: WorkspaceView[]): LaunchProblem | null {
  const newestFirst = [...sessions].sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
  const session = newestFirst.find((candidate) => candidate.status === 'failed' && candidate.startedAt !== dismissed);
  if (!session) return null;
  const project = projects.find((candidate) => candidate.id === session.projectId);
  return { session, projectName: project ? project.name : 'Project' };
}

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
  const { sessions, current: currentSessions, put: putSession } = useEditorSessions();
  const [inboxOpen, setInboxOpen] = useState(false);
  const openInbox = useCallback(() => setInboxOpen(true), []);
  const { view, loadError, load: loadView, reload, snapshotRestored } = useLibraryView(first, openInbox);
  const toast = useToast();
  const showToast = toast.show;
  const [tab, setTab] = useState<Tab>('projects');
  const [slot, setSlot] = useState<DialogSlot | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ProjectFilter>('all');
  const [layoutOverride, setLayoutOverride] = useState<{ design: string | null; value: LayoutOverride }>({ design: null, value: null });
  const [pending, setPending] = useState(false);
  const [settingsSection, setSettingsSection] = useState<SettingsSection>('appearance');
  const [logs, setLogs] = useState<{ open: boolean; path: string | null }>({ open: false, path: null });
  const [dismissedLaunch, setDismissedLaunch] = useState<string | null>(null);
  const [sourcesStatus, setSourcesStatus] = useState('Loading sources…');
  // The Settings page's working copy while it previews; null shows the saved preferences.
  const [previewPrefs, setPreviewPrefs] = useState<Preferences | null>(null);

  const pendingRef = useRef(false);
  const sourcesSynced = useRef(false);
  const searchRef = useRef<HTMLInputElement | null>(null);

  // After a restore in Settings, "Open my space" shows the restored library.
  const openRestoredLibrary = useCallback(async () => {
    if (!(await loadView())) return;
    setTab('projects');
    setSelectedId(null);
  }, [loadView]);

  // The boot screen: a restore's result takes the place of the old failure,
  // and Retry shows that it runs.
  const [bootRestored, setBootRestored] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const retry = useCallback(async () => {
    setRetrying(true);
    await reload();
    setRetrying(false);
  }, [reload]);

  const navRef = useRef<HTMLElement | null>(null);
  useTabIndicator(navRef, view ? tab : '');
  const transition = usePageTransition(tab);
  const shownTab = transition.shown;

  // The first library view ever held: bring default sources and editors up to date.
  useEffect(() => {
    if (!view || sourcesSynced.current) return;
    sourcesSynced.current = true;
    api.syncDefaultSources().then(
      (result) => {
        setSourcesStatus(result.warnings.length === 0 ? 'Sources ready' : 'Some sources need refreshing');
        void reload();
      },
      (failure) => setSourcesStatus(errorText(failure)),
    );
    api.discoverEditors().then(
      () => void reload(),
      // A build without editor discovery has nothing to report at start.
      (failure) => isMissingCommand(failure) || showToast(`Unity detection: ${errorText(failure)}`),
    );
  }, [view, reload, showToast]);

  // A new first inbox item opens the inbox.
  const firstIncomingId = view?.library.incoming[0]?.id ?? null;
  useEffect(() => {
    if (firstIncomingId !== null) setInboxOpen(true);
  }, [firstIncomingId]);

  const effectivePrefs: Preferences | null = previewPrefs ?? view?.library.preferences ?? null;
  useEffect(() => {
    if (!effectivePrefs) return;
    return applyAppearance(effectivePrefs);
  }, [effectivePrefs]);

  // The search field may not exist yet (another page, or the page change
  // still playing): the request waits for the render that brings it.
  const searchFocusWanted = useRef(false);
  const [, setSearchFocusSerial] = useState(0);
  const focusSearch = useCallback(() => {
    setTab('projects');
    setSelectedId(null);
    searchFocusWanted.current = true;
    setSearchFocusSerial((serial) => serial + 1);
  }, []);
  useEffect(() => {
    if (!searchFocusWanted.current || !searchRef.current) return;
    searchFocusWanted.current = false;
    searchRef.current.focus();
  });

  // While a modal dialog is open the page behind it is out of reach: the
  // shortcut would close the dialog with what was typed in it, or change the
  // page under a dialog that stays, so it is left to the dialog.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'k') return;
      if (document.querySelector('dialog[open]')) return;
      event.preventDefault();
      focusSearch();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [focusSearch]);

  const runAction = useCallback(
    // An action may answer its own toast text.
    // Answers whether the action succeeded.
    async (action: () => Promise<unknown>, success?: string): Promise<boolean> => {
      if (pendingRef.current) return false;
      pendingRef.current = true;
      setPending(true);
      try {
        const answer = await action();
        await reload();
        const text = success ?? (typeof answer === 'string' ? answer : undefined);
        if (text) showToast(text);
        return true;
      } catch (failure) {
        showToast(errorText(failure));
        return false;
      } finally {
        pendingRef.current = false;
        setPending(false);
      }
    },
    [reload, showToast],
  );

  const goToSettings = useCallback((section: SettingsSection) => {
    setSettingsSection(section);
    setTab('settings');
    setSlot(null);
  }, []);
  const goToUnitySettings = useCallback(() => goToSettings('editors'), [goToSettings]);

  const openInUnity = useCallback(
    (project: WorkspaceView) =>
      runAction(async () => {
        const active = activeSession(currentSessions(), project.id);
        if (active) {
          if (active.focusAvailable) await api.focusEditor(project.id);
          else showToast(`${project.name} is already running in Unity.`);
          return;
        }
        const editorId = project.editorId ?? project.matchingEditorId ?? null;
        if (!editorId) {
          await api.discoverEditors();
          await reload();
        }
        try {
          const session = await api.launchEditor(project.id, editorId).catch((failure) => {
            // The launch reads the folder before anything else, so a folder
            // that is gone would be reported as one without Assets.
            const gone = project.status === 'missing' ? project.issues.find((issue) => issue.code === 'folder_missing') : undefined;
            throw gone ? new Error(gone.message) : failure;
          });
          putSession(session);
          showToast(`Opening ${project.name} in Unity…`);
        } catch (failure) {
          if (needsUnitySetup(errorText(failure))) goToUnitySettings();
          throw failure;
        }
      }),
    [runAction, reload, showToast, goToUnitySettings, currentSessions, putSession],
  );

  const projects = view?.projects;
  const display = view?.library.preferences?.libraryDisplay ?? DEFAULT_DISPLAY;
  const shownProjects = useMemo(() => arrangeProjects(projects ?? [], filter, search, display), [projects, filter, search, display]);

  const running = useCallback((projectId: string) => activeSession(sessions, projectId), [sessions]);

  if (!view) {
    if (!loadError) {
      return (
        <div className="boot" data-testid="boot-loading">
          <span className="brand-glyph" aria-hidden="true">
            q.
          </span>
          <Spinner />
          <span>Loading projects…</span>
        </div>
      );
    }
    return (
      <div className="boot boot-error" data-testid="boot-error">
        <span className="brand-glyph" aria-hidden="true">
          q.
        </span>
        {bootRestored ? null : (
          <>
            <h1>Quenlow couldn’t open</h1>
            <p role="alert" data-testid="boot-error-text">
              {loadError}
            </p>
            <button
              type="button"
              className="primary"
              data-testid="boot-retry"
              disabled={retrying}
              aria-busy={retrying}
              onClick={() => void retry()}
            >
              {retrying ? <Spinner /> : null}
              Retry
            </button>
          </>
        )}
        <LibraryRecovery refresh={reload} onRestored={snapshotRestored} onResultShown={setBootRestored} />
      </div>
    );
  }

  const design = effectivePrefs?.design ?? 'Orbit';
  // A list or grid choice holds only for the design it was made in.
  const viewOverride = layoutOverride.design === design ? layoutOverride.value : null;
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
        running={activeSession(sessions, selected.id)}
        onBack={() => setSelectedId(null)}
        onOpen={(project) => void openInUnity(project)}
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
        projects={shownProjects}
        total={view.projects.length}
        pending={pending}
        editorCount={editorCount}
        collections={collections}
        search={search}
        onSearch={setSearch}
        searchRef={searchRef}
        filter={filter}
        onFilter={setFilter}
        sort={display.sort}
        onSort={(sort) => void runAction(() => api.libraryDisplay({ ...display, sort }))}
        viewOverride={viewOverride}
        onViewOverride={(value) => setLayoutOverride({ design, value })}
        onRefresh={() => void reload()}
        running={running}
        onOpen={(project) => void openInUnity(project)}
        onManage={setSelectedId}
        onFavorite={(project) => void runAction(() => api.update(project.id, favoritePatch(project)))}
        onCollection={(project, collectionId) => void runAction(() => api.update(project.id, collectionPatch(project, collectionId)))}
        onAdd={() => setSlot('add')}
        onNew={() => setSlot('create')}
        onCollections={() => setSlot('collections')}
        onSetUpUnity={goToUnitySettings}
        onBackups={() => setSlot('backups')}
        launchProblem={failedLaunch(sessions, dismissedLaunch, view.projects)}
        onViewLaunchLog={(path) => setLogs({ open: true, path })}
        onDismissLaunch={setDismissedLaunch}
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
          onPreview={setPreviewPrefs}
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
          onClick={() => {
            setTab('projects');
            setSelectedId(null);
          }}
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
            setTab('projects');
            setSelectedId(null);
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
