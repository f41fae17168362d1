// The Projects page: heading, Unity set-up notice, toolbar with search,
// filter, sort and layout, the project library and its empty state.
import { useLayoutEffect, useState, type RefObject } from 'react';
import { Icon } from '../Icon';
import { SORT_OPTIONS, kindLabel, openLabel, type ProjectFilter, type SortKey } from '../projectList';
import type { EditorSession } from '../types/editors';
import type { Collection } from '../types/library';
import type { WorkspaceView } from '../types/projects';
import { ProjectLibrary, type LayoutOverride } from './ProjectLibrary';
import { ProjectPackages } from './ProjectPackages';

export interface LaunchProblem {
  session: EditorSession;
  projectName: string;
}

export interface ProjectsPageProps {
  design: string;
  projects: WorkspaceView[];
  total: number;
  pending: boolean;
  editorCount: number;
  collections: Collection[];
  search: string;
  onSearch: (text: string) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  filter: ProjectFilter;
  onFilter: (filter: ProjectFilter) => void;
  sort: SortKey;
  onSort: (sort: SortKey) => void;
  viewOverride: LayoutOverride;
  onViewOverride: (override: LayoutOverride) => void;
  onRefresh: () => void;
  running: (projectId: string) => EditorSession | undefined;
  onOpen: (project: WorkspaceView) => void;
  onManage: (projectId: string) => void;
  onFavorite: (project: WorkspaceView) => void;
  onCollection: (project: WorkspaceView, collectionId: string | null) => void;
  onAdd: () => void;
  onNew: () => void;
  onCollections: () => void;
  onSetUpUnity: () => void;
  onBackups: () => void;
  launchProblem: LaunchProblem | null;
  onViewLaunchLog: (path: string) => void;
  onDismissLaunch: (startedAt: string) => void;
}

export function ProjectsPage(props: ProjectsPageProps) {
  const { projects, total, pending, launchProblem } = props;
  // Reset whenever the page is drawn anew.
  const [selectedId, setSelectedId] = useState<string | null>(null);
  return (
    <section className="projects-page" data-testid="projects-page">
      {launchProblem ? (
        <div className="unity-launch-problem" role="status" data-testid="unity-launch-problem">
          <strong>Unity stopped before the project could open</strong>
          <p>
            {launchProblem.projectName} · Exit code {launchProblem.session.exitCode ?? 'unavailable'}. If only Unity Hub appeared, the
            launch log can help identify why.
          </p>
          <button type="button" className="secondary" data-testid="view-launch-log" onClick={() => props.onViewLaunchLog(launchProblem.session.logPath)}>
            View launch log
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Dismiss Unity launch message"
            data-testid="dismiss-launch-problem"
            onClick={() => props.onDismissLaunch(launchProblem.session.startedAt)}
          >
            <Icon name="close" />
          </button>
        </div>
      ) : null}

      <div className="companion-heading">
        <div>
          <p className="eyebrow">YOUR UNITY LIBRARY</p>
          <h1>
            Projects <span className="heading-count" data-testid="projects-count">{total}</span>
          </h1>
        </div>
        <div className="heading-actions">
          <button type="button" className="secondary" data-testid="open-backups" onClick={props.onBackups}>
            <Icon name="archive" />
            Backups
          </button>
          <button type="button" className="secondary" data-testid="open-collections" disabled={pending} onClick={props.onCollections}>
            Collections
          </button>
          <button type="button" className="secondary" data-testid="add-existing" disabled={pending} onClick={props.onAdd}>
            <Icon name="folder" />
            Add existing
          </button>
          <button type="button" className="primary" data-testid="new-project" onClick={props.onNew}>
            <Icon name="plus" />
            New project
          </button>
        </div>
      </div>

      {props.editorCount === 0 ? (
        <div className="setup-notice" data-testid="setup-notice">
          <div>
            <strong>Add Unity to open or create projects</strong>
            <p>Find installed editors automatically, or choose the Unity editor in Settings.</p>
          </div>
          <button type="button" className="secondary" data-testid="set-up-unity" onClick={props.onSetUpUnity}>
            Set up Unity
          </button>
        </div>
      ) : null}

      <div className="project-toolbar">
        <label className="search-field">
          <Icon name="search" />
          <input
            ref={props.searchRef}
            type="search"
            aria-label="Search projects"
            placeholder="Search projects…"
            data-testid="project-search"
            value={props.search}
            onChange={(event) => props.onSearch(event.target.value)}
          />
          <kbd className="key-hint">Ctrl K</kbd>
        </label>
        <select className="project-filter" aria-label="Filter projects" data-testid="project-filter" value={props.filter} onChange={(event) => props.onFilter(event.target.value as ProjectFilter)}>
          <option value="all">All projects</option>
          <option value="avatar">Avatars</option>
          <option value="world">Worlds</option>
          <option value="favorites">Favorites</option>
          {props.collections.map((collection) => (
            <option key={collection.id} value={`collection:${collection.id}`}>
              {collection.name}
            </option>
          ))}
        </select>
        <select
          aria-label="Sort projects"
          data-testid="project-sort"
          value={props.sort}
          disabled={pending}
          onChange={(event) => props.onSort(event.target.value as SortKey)}
        >
          {SORT_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <div className="view-switch" role="group" aria-label="Layout">
          <button type="button" aria-label="Theme layout" aria-pressed={props.viewOverride === null} onClick={() => props.onViewOverride(null)}>
            <Icon name="layout" />
          </button>
          <button
            type="button"
            aria-label="List view"
            aria-pressed={props.viewOverride === 'list'}
            disabled={pending}
            data-testid="view-list"
            onClick={() => props.onViewOverride('list')}
          >
            <Icon name="list" />
          </button>
          <button
            type="button"
            aria-label="Grid view"
            aria-pressed={props.viewOverride === 'grid'}
            disabled={pending}
            data-testid="view-grid"
            onClick={() => props.onViewOverride('grid')}
          >
            <Icon name="grid" />
          </button>
        </div>
        <button type="button" className="icon-button" aria-label="Refresh projects" title="Refresh projects" disabled={pending} onClick={props.onRefresh}>
          <Icon name="refresh" />
        </button>
      </div>

      {projects.length > 0 ? (
        <ProjectLibrary
          design={props.design}
          projects={projects}
          pending={pending}
          running={props.running}
          onOpen={props.onOpen}
          onManage={props.onManage}
          onFavorite={props.onFavorite}
          viewOverride={props.viewOverride}
          selectedId={selectedId}
          onSelect={setSelectedId}
          collections={props.collections}
          onCollection={props.onCollection}
          editorCount={props.editorCount}
        />
      ) : (
        <div className="projects-empty">
          <span className="empty-orbit" aria-hidden="true" />
          {total > 0 ? (
            <>
              <h2 data-testid="projects-empty">No matching projects</h2>
              <p>Try a different search or filter.</p>
            </>
          ) : (
            <>
              <h2 data-testid="projects-empty">Your projects go here</h2>
              <p>Create an Avatar or World project, or add one you already have.</p>
              <button type="button" className="primary" onClick={props.onNew}>
                New project
              </button>
            </>
          )}
        </div>
      )}
    </section>
  );
}

export interface ProjectDetailProps {
  project: WorkspaceView;
  pending: boolean;
  running: EditorSession | undefined;
  onBack: () => void;
  onOpen: (project: WorkspaceView) => void;
  onFolder: (project: WorkspaceView) => void;
  onBackups: () => void;
  onSettings: () => void;
  onActivity: () => void;
  onRemove: () => void;
  allowPrerelease?: boolean;
  refresh?: () => Promise<void>;
  onSources?: () => void;
}

export function ProjectDetail({
  project,
  pending,
  running,
  onBack,
  onOpen,
  onFolder,
  onBackups,
  onSettings,
  onActivity,
  onRemove,
  allowPrerelease = false,
  refresh = async () => {},
  onSources = () => {},
}: ProjectDetailProps) {
  // The Projects page may have been scrolled far down; the project starts at its title.
  useLayoutEffect(() => {
    window.scrollTo(0, 0);
  }, [project.id]);
  const state = running ? (running.status === 'opening' ? 'opening' : 'running') : null;
  const issueCount = project.issues.length;
  return (
    <section className="project-detail" data-testid="project-detail">
      <button type="button" className="text-button" data-testid="project-back" onClick={onBack}>
        ← Projects
      </button>
      <div className="companion-heading">
        <div>
          <p className="eyebrow" data-testid="project-detail-kind">{kindLabel(project.kind)}</p>
          <h1 data-testid="project-detail-name">{project.name}</h1>
          <p className="muted project-detail-line" data-testid="project-detail-line">
            Unity {project.unityVersion ?? 'unknown'} · <code>{project.path}</code>
          </p>
        </div>
        <div className="heading-actions">
          <button type="button" className="primary" data-testid="detail-open" disabled={pending} onClick={() => onOpen(project)}>
            <Icon name="unity" />
            {openLabel(state)}
          </button>
        </div>
      </div>
      <div className="project-detail-actions">
        <button type="button" className="secondary" data-testid="detail-folder" disabled={pending} onClick={() => onFolder(project)}>
          <Icon name="folder" />
          Folder
        </button>
        <button type="button" className="secondary" data-testid="detail-backups" onClick={onBackups}>
          <Icon name="archive" />
          Backups
        </button>
        <button type="button" className="secondary" data-testid="detail-settings" onClick={onSettings}>
          <Icon name="settings" />
          Project settings
        </button>
        <button type="button" className="secondary" data-testid="detail-remove" disabled={pending} onClick={onRemove}>
          Remove project
        </button>
      </div>
      {issueCount > 0 ? (
        <details className="project-issues" data-testid="project-issues">
          <summary>
            {issueCount} project issue{issueCount === 1 ? '' : 's'}
          </summary>
          <ul>
            {project.issues.map((issue) => (
              <li key={issue.code + issue.message}>{issue.message}</li>
            ))}
          </ul>
        </details>
      ) : null}
      <ProjectPackages
        key={project.id}
        project={project}
        allowPrerelease={allowPrerelease}
        refresh={refresh}
        onSources={onSources}
        onActivity={onActivity}
      />
    </section>
  );
}
