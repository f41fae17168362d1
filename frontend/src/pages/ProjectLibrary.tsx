// The project library region: cards, rows, a featured panel or a picker,
// according to the design in effect or the user's list/grid override.
import { startTransition, useEffect, useState } from 'react';
import { Icon } from '../Icon';
import { artVariant, kindLabel, openLabel, statusText, type SessionState } from '../projectList';
import type { EditorSession } from '../types/editors';
import type { Collection } from '../types/library';
import type { WorkspaceView } from '../types/projects';

export type LayoutOverride = 'list' | 'grid' | null;

export interface ProjectLibraryProps {
  design: string;
  projects: WorkspaceView[];
  pending: boolean;
  running: (projectId: string) => EditorSession | undefined;
  onOpen: (project: WorkspaceView) => void;
  onManage: (projectId: string) => void;
  onFavorite: (project: WorkspaceView) => void;
  viewOverride: LayoutOverride;
  selectedId: string | null;
  onSelect: (projectId: string) => void;
  collections: Collection[];
  onCollection: (project: WorkspaceView, collectionId: string | null) => void;
  /** Registered Unity editors; none makes no project "Ready to open". */
  editorCount?: number;
}

export function ProjectArt({ project, className }: { project: Pick<WorkspaceView, 'kind' | 'name'>; className?: string }) {
  return (
    <span className={`concept-art art-${artVariant(project)}${className ? ` ${className}` : ''}`} aria-hidden="true">
      <span className="art-shape" />
      <span className="art-detail" />
      <span className="art-spark" />
    </span>
  );
}

function sessionState(session: EditorSession | undefined): SessionState {
  if (!session) return null;
  return session.status === 'opening' ? 'opening' : 'running';
}

interface PieceProps {
  project: WorkspaceView;
  props: ProjectLibraryProps;
}

function MetaLine({ project }: { project: WorkspaceView }) {
  return (
    <span className="concept-project-meta">
      <span>{kindLabel(project.kind)}</span>
      <span>Unity {project.unityVersion ?? 'unknown'}</span>
      {project.status !== 'ready' ? <span className="project-warning">Needs attention</span> : null}
    </span>
  );
}

// The meta line says "Needs attention"; the status beside it gives the reason.
function status(project: WorkspaceView, props: ProjectLibraryProps): string {
  return statusText(project, sessionState(props.running(project.id)), props.editorCount);
}

function Tags({ project }: { project: WorkspaceView }) {
  if (project.tags.length === 0) return null;
  return (
    <span className="concept-project-tags tag-list" data-testid="project-tags">
      {project.tags.map((tag) => (
        <span key={tag}>{tag}</span>
      ))}
    </span>
  );
}

function FavoriteButton({ project, props }: PieceProps) {
  return (
    <button
      type="button"
      className={project.favorite ? 'project-pin active' : 'project-pin'}
      aria-label={`${project.favorite ? 'Unfavorite' : 'Favorite'} ${project.name}`}
      aria-pressed={project.favorite}
      data-testid="project-favorite"
      disabled={props.pending}
      onClick={() => props.onFavorite(project)}
    >
      <Icon name="heart" />
    </button>
  );
}

function CollectionSelect({ project, props }: PieceProps) {
  if (props.collections.length === 0) return null;
  return (
    <select
      className="project-collection"
      aria-label={`Collection of ${project.name}`}
      data-testid="project-collection"
      disabled={props.pending}
      value={project.collectionId ?? ''}
      onChange={(event) => props.onCollection(project, event.target.value || null)}
    >
      <option value="">No collection</option>
      {props.collections.map((collection) => (
        <option key={collection.id} value={collection.id}>
          {collection.name}
        </option>
      ))}
    </select>
  );
}

function Actions({ project, props }: PieceProps) {
  const state = sessionState(props.running(project.id));
  return (
    <div className="concept-project-actions">
      <button
        type="button"
        className="secondary"
        data-testid="project-manage"
        aria-label={`Manage ${project.name}`}
        disabled={props.pending}
        onClick={() => props.onManage(project.id)}
      >
        Manage
      </button>
      <button
        type="button"
        className="primary"
        data-testid="project-open"
        disabled={props.pending || project.status === 'missing' || !project.unityVersion}
        onClick={() => props.onOpen(project)}
      >
        <Icon name="unity" />
        {openLabel(state)}
      </button>
    </div>
  );
}

// The library's first display shows its cards and panel at once, as the
// first page is; what comes into it later arrives moving.
let libraryDisplayed = false;

function useAtOnce(): boolean {
  const [atOnce] = useState(() => !libraryDisplayed);
  return atOnce;
}

function Card({ project, props, featured }: PieceProps & { featured: boolean }) {
  const atOnce = useAtOnce();
  return (
    <article className={atOnce ? 'concept-card at-once' : 'concept-card'} data-testid="project-card" data-project-id={project.id} data-active={featured ? 'true' : undefined}>
      <button type="button" className="concept-card-pick" aria-pressed={featured} onClick={() => props.onSelect(project.id)}>
        <ProjectArt project={project} />
        <strong className="concept-card-name">{project.name}</strong>
        <Icon name="arrow" />
      </button>
      <div className="concept-card-body">
        <MetaLine project={project} />
        <span className="concept-card-status" data-testid="project-status">
          {status(project, props)}
        </span>
        <Tags project={project} />
        {project.note ? (
          <span className="concept-card-note" data-testid="project-note" title={project.note}>
            {project.note}
          </span>
        ) : null}
      </div>
      <div className="concept-card-bottom">
        <FavoriteButton project={project} props={props} />
        <CollectionSelect project={project} props={props} />
        <Actions project={project} props={props} />
      </div>
    </article>
  );
}

function Row({ project, props, featured }: PieceProps & { featured: boolean }) {
  return (
    <div className="concept-row" role="listitem" data-testid="project-row" data-project-id={project.id} data-active={featured ? 'true' : undefined}>
      <button type="button" className="concept-row-pick" title={project.path} aria-pressed={featured} onClick={() => props.onSelect(project.id)}>
        <ProjectArt project={project} />
        <span className="concept-row-info">
          <strong>{project.name}</strong>
          <code>{project.path}</code>
        </span>
      </button>
      <span className="concept-row-kind">{kindLabel(project.kind)}</span>
      <span className="concept-row-version">{project.unityVersion ?? 'Unknown version'}</span>
      <FavoriteButton project={project} props={props} />
      <CollectionSelect project={project} props={props} />
      <Actions project={project} props={props} />
    </div>
  );
}

function CardGrid({ projects, props, featuredId }: { projects: WorkspaceView[]; props: ProjectLibraryProps; featuredId: string }) {
  return (
    <div className="concept-card-grid">
      {projects.map((project) => (
        <Card key={project.id} project={project} props={props} featured={project.id === featuredId} />
      ))}
    </div>
  );
}

function RowList({ projects, props, featuredId }: { projects: WorkspaceView[]; props: ProjectLibraryProps; featuredId: string }) {
  return (
    <div className="concept-row-list" role="list">
      {projects.map((project) => (
        <Row key={project.id} project={project} props={props} featured={project.id === featuredId} />
      ))}
    </div>
  );
}

function SelectedBar({ project, props }: PieceProps) {
  return (
    <div className="concept-selected-bar" data-testid="selected-bar">
      <p className="eyebrow">SELECTED PROJECT</p>
      <strong>{project.name}</strong>
      <span>{status(project, props)}</span>
      <Actions project={project} props={props} />
    </div>
  );
}

function FeaturePanel({ project, props, variant, eyebrow }: PieceProps & { variant: string; eyebrow: string }) {
  const atOnce = useAtOnce();
  return (
    <div className={`concept-feature ${variant}${atOnce ? ' at-once' : ''}`} data-project-id={project.id} data-testid="feature-panel">
      <ProjectArt project={project} />
      <div className="concept-feature-copy">
        <p className="eyebrow">{eyebrow}</p>
        <h2>{project.name}</h2>
        <MetaLine project={project} />
        <code>{project.path}</code>
        <Tags project={project} />
        {project.note ? <p className="concept-project-note">{project.note}</p> : null}
        <Actions project={project} props={props} />
        <p className="concept-feature-status">
          <span className="status-dot" aria-hidden="true" /> {status(project, props)}
        </p>
      </div>
    </div>
  );
}

function RelayInspector({ project, props }: PieceProps) {
  const installed = project.packages.filter((entry) => entry.present);
  return (
    <aside className="relay-project-inspector" aria-label="Project inspector">
      <p className="eyebrow">PROJECT INSPECTOR</p>
      <ProjectArt project={project} />
      <h2>{project.name}</h2>
      <MetaLine project={project} />
      <code className="inspector-path">{project.path}</code>
      <h3>Installed packages</h3>
      {installed.length === 0 ? (
        <p className="muted">No packages installed.</p>
      ) : (
        <ul className="inspector-packages">
          {installed.map((entry) => (
            <li key={entry.id}>
              <span>{entry.name || entry.id}</span> <span className="muted">{entry.version}</span>
            </li>
          ))}
        </ul>
      )}
      <FavoriteButton project={project} props={props} />
      <Actions project={project} props={props} />
    </aside>
  );
}

// A long library shows first what the first screen can hold (the cards
// after these start out of view: see the arrival animation's limit), and the
// rest once that frame has been painted, so a library of a hundred projects
// appears as soon as a small one does.
const FIRST_SCREEN = 16;
// A page that stays hidden gets no frames; it completes the list anyway.
const REST_LATEST_MS = 500;

function useShownCount(count: number): number {
  const [whole, setWhole] = useState(count <= FIRST_SCREEN);
  useEffect(() => {
    if (whole) return;
    let task = 0;
    // A task queued from a frame callback runs once that frame is painted;
    // as a transition, the rest is rendered in slices between frames.
    const rest = () => startTransition(() => setWhole(true));
    const frame = requestAnimationFrame(() => {
      task = window.setTimeout(rest, 0);
    });
    const latest = window.setTimeout(rest, REST_LATEST_MS);
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(task);
      window.clearTimeout(latest);
    };
  }, [whole]);
  return whole ? count : FIRST_SCREEN;
}

const MOSAIC_COLUMNS: { title: string; test: (kind: string) => boolean }[] = [
  { title: 'Avatars', test: (kind) => kind === 'avatar' },
  { title: 'Worlds', test: (kind) => kind === 'world' },
  { title: 'Unity projects', test: (kind) => kind !== 'avatar' && kind !== 'world' },
];

export function ProjectLibrary(props: ProjectLibraryProps) {
  const { design, viewOverride } = props;
  const all = props.projects;
  const featured = all.find((project) => project.id === props.selectedId) ?? all[0];
  // Counts and the featured project come from the whole list; the items
  // drawn, from what is shown so far.
  const shownCount = useShownCount(all.length);
  useEffect(() => {
    libraryDisplayed = true;
  }, []);
  const projects = shownCount < all.length ? all.slice(0, shownCount) : all;
  const designWord = design.toLowerCase();
  const className = `concept-library library-${designWord}${viewOverride ? ` library-override-${viewOverride}` : ''}`;

  let content;
  if (viewOverride === 'grid') {
    content = <CardGrid projects={projects} props={props} featuredId={featured.id} />;
  } else if (viewOverride === 'list') {
    content = <RowList projects={projects} props={props} featuredId={featured.id} />;
  } else if (design === 'Orbit') {
    content = (
      <>
        <CardGrid projects={projects} props={props} featuredId={featured.id} />
        <SelectedBar project={featured} props={props} />
      </>
    );
  } else if (design === 'Studio') {
    content = (
      <>
        <FeaturePanel key={featured.id} project={featured} props={props} variant="studio-feature" eyebrow="CONTINUE YOUR WORK" />
        <p className="studio-list-heading">
          YOUR PROJECTS <span>{all.length}</span> in this view
        </p>
        <RowList projects={projects} props={props} featuredId={featured.id} />
      </>
    );
  } else if (design === 'Relay') {
    content = (
      <div className="relay-workspace">
        <div className="relay-project-table" role="table">
          <div className="relay-table-heading" role="row">
            <span role="columnheader">PROJECT / LOCATION</span>
            <span role="columnheader">TYPE</span>
            <span role="columnheader">UNITY</span>
          </div>
          {projects.map((project) => (
            <div key={project.id} className="relay-project-row" role="row" data-testid="project-row" data-project-id={project.id}>
              <button
                type="button"
                className="relay-project-pick"
                title={project.path}
                aria-pressed={project.id === featured.id}
                onClick={() => props.onSelect(project.id)}
              >
                <strong>{project.name}</strong>
                <code>{project.path}</code>
              </button>
              <span>{kindLabel(project.kind)}</span>
              <span>{project.unityVersion ?? 'Unknown'}</span>
            </div>
          ))}
          <p className="relay-feedback">
            Library · {all.length} projects · {status(featured, props)}
          </p>
        </div>
        <RelayInspector project={featured} props={props} />
      </div>
    );
  } else if (design === 'Mosaic') {
    content = (
      <>
        <div className="mosaic-project-board">
          {MOSAIC_COLUMNS.map((column) => {
            const count = all.filter((project) => column.test(project.kind)).length;
            if (count === 0) return null;
            const members = projects.filter((project) => column.test(project.kind));
            return (
              <section key={column.title} className="mosaic-project-column">
                <h2>
                  {column.title} <span>{count}</span>
                </h2>
                {members.map((project) => (
                  <Card key={project.id} project={project} props={props} featured={project.id === featured.id} />
                ))}
              </section>
            );
          })}
        </div>
        <SelectedBar project={featured} props={props} />
      </>
    );
  } else {
    content = (
      <>
        <div className="focus-intro">
          <p className="eyebrow">LESS BETWEEN YOU AND YOUR IDEAS</p>
          <p>Pick a project. Make something yours.</p>
        </div>
        <FeaturePanel key={featured.id} project={featured} props={props} variant="focus-feature" eyebrow="CONTINUE CREATING" />
        <div className="focus-project-picker" role="group" aria-label="Choose a project">
          {projects.map((project) => (
            <button
              key={project.id}
              type="button"
              className="focus-project-choice"
              data-testid="project-row"
              data-project-id={project.id}
              aria-pressed={project.id === featured.id}
              onClick={() => props.onSelect(project.id)}
            >
              <ProjectArt project={project} />
              <strong>{project.name}</strong>
              <span>{kindLabel(project.kind)}</span>
            </button>
          ))}
        </div>
      </>
    );
  }

  return (
    <section className={className} aria-label="Projects" data-layout={viewOverride ?? design} data-testid="project-library">
      {content}
    </section>
  );
}
