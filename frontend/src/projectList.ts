// The Projects page's list rules: filter, search, sort, and the small texts
// every layout shares. Pure functions, so each rule is tested on its own.
import type { LibraryDisplay } from './types/library';
import type { ImportResult, ProjectPatch, WorkspaceView } from './types/projects';

export type ProjectFilter = 'all' | 'avatar' | 'world' | 'favorites' | `collection:${string}`;
export type SortKey = LibraryDisplay['sort'];

export const DEFAULT_DISPLAY: LibraryDisplay = { view: 'grid', sort: 'recent', pinsFirst: true };

export const SORT_OPTIONS: { value: SortKey; label: string }[] = [
  { value: 'recent', label: 'Recently opened' },
  { value: 'modified', label: 'Last modified' },
  { value: 'name', label: 'Name' },
  { value: 'kind', label: 'Type' },
  { value: 'unity', label: 'Unity version' },
  { value: 'health', label: 'Status' },
];

function passesFilter(project: WorkspaceView, filter: ProjectFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'favorites') return project.favorite;
  if (filter.startsWith('collection:')) return project.collectionId === filter.slice('collection:'.length);
  return project.kind === filter;
}

function passesSearch(project: WorkspaceView, search: string): boolean {
  if (search === '') return true;
  const text = `${project.name} ${project.path} ${project.tags.join(' ')}`.toLowerCase();
  return text.includes(search.toLowerCase());
}

function timeOf(text: string | null | undefined): number {
  if (!text) return -Infinity;
  const value = Date.parse(text);
  return Number.isNaN(value) ? -Infinity : value;
}

function newestFirst(a: number, b: number): number {
  if (a === b) return 0;
  return a > b ? -1 : 1;
}

// Built on the first comparison of two names: a collator loads the locale's
// collation data, which the first render need not wait for when times or
// pins already order the projects.
let sharedCollator: Intl.Collator | null = null;

function nameCollator(): Intl.Collator {
  sharedCollator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return sharedCollator;
}

/** The projects the page shows, in order. */
export function shownProjects(
  projects: WorkspaceView[],
  filter: ProjectFilter,
  search: string,
  display: LibraryDisplay,
  given?: Intl.Collator,
): WorkspaceView[] {
  const kept = projects.filter((project) => passesFilter(project, filter) && passesSearch(project, search));
  if (kept.length < 2) return kept;
  const collator = { compare: (a: string, b: string) => (given ?? nameCollator()).compare(a, b) };
  const byKey = (a: WorkspaceView, b: WorkspaceView): number => {
    switch (display.sort) {
      case 'recent':
        return newestFirst(timeOf(a.lastOpenedAt ?? a.addedAt), timeOf(b.lastOpenedAt ?? b.addedAt));
      case 'modified':
        return newestFirst(timeOf(a.modifiedAt), timeOf(b.modifiedAt));
      case 'name':
        return collator.compare(a.name, b.name);
      case 'kind':
        return collator.compare(a.kind, b.kind);
      case 'health':
        return collator.compare(a.status, b.status);
      case 'unity':
        if (!a.unityVersion || !b.unityVersion) return (a.unityVersion ? 0 : 1) - (b.unityVersion ? 0 : 1);
        return collator.compare(b.unityVersion, a.unityVersion);
      default:
        return 0;
    }
  };
  return kept.sort(
    (a, b) =>
      (display.pinsFirst ? Number(b.favorite) - Number(a.favorite) : 0) ||
      byKey(a, b) ||
      collator.compare(a.name, b.name) ||
      collator.compare(a.path, b.path) ||
      a.id.localeCompare(b.id),
  );
}

export function kindLabel(kind: string): string {
  return kind === 'avatar' ? 'Avatar' : kind === 'world' ? 'World' : 'Unity';
}

export type SessionState = 'opening' | 'running' | null;

/**
 * The status line. A project that needs attention says why (its first issue);
 * a ready one is not "Ready to open" while no Unity editor is registered.
 */
export function statusText(project: WorkspaceView, session: SessionState, editorCount = 1): string {
  if (session === 'opening') return 'Opening Unity…';
  if (session === 'running') return 'Unity active';
  if (project.status !== 'ready') return project.issues[0]?.message ?? 'Needs attention';
  return editorCount > 0 ? 'Ready to open' : 'Add Unity to open';
}

export function openLabel(session: SessionState): string {
  return session === 'opening' ? 'Opening Unity…' : session === 'running' ? 'Unity running' : 'Open Unity';
}

/** The artwork variant: by kind, and by the parity of the name's first code units. */
export function artVariant(project: Pick<WorkspaceView, 'kind' | 'name'>): string {
  let sum = 0;
  for (const character of project.name) sum += character.charCodeAt(0);
  const odd = sum % 2 === 1;
  if (project.kind === 'avatar') return odd ? 'luna' : 'fox';
  if (project.kind === 'world') return odd ? 'city' : 'glass';
  return 'unity';
}

/** All seven editable values of the view, with the favourite mark turned over. */
export function favoritePatch(project: WorkspaceView): ProjectPatch {
  return {
    name: project.name,
    favorite: !project.favorite,
    collectionId: project.collectionId,
    tags: project.tags,
    note: project.note,
    editorId: project.editorId,
    editorArguments: project.editorArguments,
  };
}

export function collectionPatch(project: WorkspaceView, collectionId: string | null): ProjectPatch {
  return { ...favoritePatch(project), favorite: project.favorite, collectionId };
}

/** The toast after an import. */
export function importToast(result: ImportResult): string {
  const parts = [`${result.imported.length} projects added.`];
  if (result.existing.length > 0) parts.push(`${result.existing.length} already listed.`);
  if (result.failed.length > 0) parts.push(result.failed.map((failure) => `${failure.path}: ${failure.message}`).join('; '));
  return parts.join(' ');
}
