// The library list: every workspace of the last bootstrap, with a search
// field, opening in Unity and the notice of a failed Unity launch.
import type { RefObject } from 'react';
import { Icon } from '../Icon';
import type { EditorSession, WorkspaceView } from '../types';

export interface LaunchProblem {
  session: EditorSession;
  projectName: string;
}

export interface ProjectsPageProps {
  projects: WorkspaceView[];
  total: number;
  pending: boolean;
  search: string;
  onSearch: (text: string) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  running: (projectId: string) => EditorSession | undefined;
  onOpen: (project: WorkspaceView) => void;
  onManage: (projectId: string) => void;
  onBackups: () => void;
  launchProblem: LaunchProblem | null;
  onViewLaunchLog: (path: string) => void;
  onDismissLaunch: (startedAt: string) => void;
}

export function ProjectsPage(props: ProjectsPageProps) {
  const { projects, total, pending, launchProblem } = props;
  return (
    <section className="projects-page" data-testid="projects-page">
      <div className="companion-heading">
        <div>
          <p className="eyebrow">YOUR LIBRARY</p>
          <h1>
            Projects <span className="heading-count">{total}</span>
          </h1>
        </div>
        <div className="heading-actions">
          <button type="button" className="secondary" data-testid="open-backups" onClick={props.onBackups}>
            <Icon name="archive" />
            Backups
          </button>
        </div>
      </div>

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

      <div className="project-toolbar">
        <label className="search-field">
          <Icon name="search" />
          <input
            ref={props.searchRef}
            type="search"
            aria-label="Search projects"
            placeholder="Search projects"
            data-testid="project-search"
            value={props.search}
            onChange={(event) => props.onSearch(event.target.value)}
          />
          <kbd className="key-hint">Ctrl K</kbd>
        </label>
      </div>

      {projects.length === 0 ? (
        <div className="projects-empty" data-testid="projects-empty">
          <Icon name="folder" size={28} />
          <p>{total === 0 ? 'No workspaces in your library yet.' : 'No workspace matches your search.'}</p>
        </div>
      ) : (
        <ul className="concept-library project-list" data-testid="project-list">
          {projects.map((project) => {
            const session = props.running(project.id);
            return (
              <li key={project.id} className="concept-row" data-testid="project-row" data-project-id={project.id}>
                <div className="concept-row-info">
                  <strong className="concept-card-name">{project.name}</strong>
                  <code className="inspector-path">{project.path}</code>
                  <span className="concept-row-version">
                    {project.unityVersion ? `Unity ${project.unityVersion}` : 'Unity version unknown'} · {project.status}
                    {session ? ` · ${session.status === 'opening' ? 'Opening in Unity' : 'Running in Unity'}` : ''}
                  </span>
                </div>
                <div className="concept-project-actions">
                  <button
                    type="button"
                    className="primary"
                    data-testid="project-open"
                    aria-label={`Open ${project.name} in Unity`}
                    disabled={pending}
                    onClick={() => props.onOpen(project)}
                  >
                    <Icon name="unity" />
                    {session ? 'Show Unity' : 'Open Unity'}
                  </button>
                  <button
                    type="button"
                    className="secondary"
                    data-testid="project-manage"
                    aria-label={`Manage ${project.name}`}
                    onClick={() => props.onManage(project.id)}
                  >
                    Manage
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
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
  onBackups: () => void;
  onActivity: () => void;
}

export function ProjectDetail({ project, pending, running, onBack, onOpen, onBackups, onActivity }: ProjectDetailProps) {
  return (
    <section className="project-detail" data-testid="project-detail">
      <button type="button" className="text-button" data-testid="project-back" onClick={onBack}>
        ← All projects
      </button>
      <div className="companion-heading">
        <div>
          <p className="eyebrow">{project.kind.toUpperCase()}</p>
          <h1>{project.name}</h1>
          <p className="muted">
            <code>{project.path}</code>
          </p>
        </div>
      </div>
      <div className="project-detail-actions">
        <button type="button" className="primary" data-testid="detail-open" disabled={pending} onClick={() => onOpen(project)}>
          <Icon name="unity" />
          {running ? 'Show Unity' : 'Open Unity'}
        </button>
        <button type="button" className="secondary" data-testid="detail-backups" onClick={onBackups}>
          <Icon name="archive" />
          Backups
        </button>
        <button type="button" className="secondary" data-testid="detail-activity" onClick={onActivity}>
          <Icon name="activity" />
          Activity
        </button>
      </div>
      {project.issues.length > 0 ? (
        <ul className="project-issues">
          {project.issues.map((issue) => (
            <li key={issue.code + issue.message}>{issue.message}</li>
          ))}
        </ul>
      ) : null}
      <p className="review-note" data-testid="detail-unavailable">
        Package management, project settings and removal for this workspace are not available in this version of Quenlow yet.
      </p>
    </section>
  );
}
