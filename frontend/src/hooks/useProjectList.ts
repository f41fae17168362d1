// What the Projects page's toolbar chose: search, filter and list or grid.
// The shell holds it so that it outlives a visit to a project or another page.
import { useCallback, useMemo, useState } from 'react';
import type { LayoutOverride } from '../pages/ProjectLibrary';
import { shownProjects as arrangeProjects, type ProjectFilter } from '../projectList';
import type { LibraryDisplay } from '../types/library';
import type { WorkspaceView } from '../types/projects';

export interface ProjectListState {
  search: string;
  setSearch: (text: string) => void;
  filter: ProjectFilter;
  setFilter: (filter: ProjectFilter) => void;
  /** The projects as the toolbar and the saved display arrange them. */
  shown: WorkspaceView[];
  viewOverride: LayoutOverride;
  setViewOverride: (value: LayoutOverride) => void;
}

export function useProjectList(projects: WorkspaceView[] | undefined, display: LibraryDisplay, design: string): ProjectListState {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ProjectFilter>('all');
  const [layoutOverride, setLayoutOverride] = useState<{ design: string | null; value: LayoutOverride }>({ design: null, value: null });
  const shown = useMemo(() => arrangeProjects(projects ?? [], filter, search, display), [projects, filter, search, display]);
  // A list or grid choice holds only for the design it was made in.
  const viewOverride = layoutOverride.design === design ? layoutOverride.value : null;
  const setViewOverride = useCallback((value: LayoutOverride) => setLayoutOverride({ design, value }), [design]);
  return { search, setSearch, filter, setFilter, shown, viewOverride, setViewOverride };
}
