// The library view the page shows: the newest bootstrap answer (see
// BootstrapKeeper), loaded at start unless the shell's early answer came
// first, and again whenever the back end says a workspace or the inbox changed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { BootstrapKeeper, sameJson } from '../library';
import type { BootstrapResult } from '../types/library';

export interface LibraryViewState {
  view: BootstrapResult | null;
  /** The last load's failure; cleared by the next load that succeeds. */
  loadError: string;
  /** Never rejects. Answers whether the library loaded. */
  load: () => Promise<boolean>;
  /** Never rejects: callers await it after their own command. */
  reload: () => Promise<void>;
  /** The library file was put back to a snapshot: its lower revision wins next. */
  snapshotRestored: () => void;
}

export function useLibraryView(first: BootstrapResult | null, onIncoming: () => void): LibraryViewState {
  const [view, setView] = useState<BootstrapResult | null>(first);
  const [loadError, setLoadError] = useState('');
  const keeper = useRef(new BootstrapKeeper());
  const viewRef = useRef<BootstrapResult | null>(first);
  const incomingRef = useRef(onIncoming);
  incomingRef.current = onIncoming;

  const load = useCallback(async (): Promise<boolean> => {
    const request = keeper.current.begin();
    try {
      const answer = await api.bootstrap();
      if (!keeper.current.isNewest(request)) return true;
      const next = keeper.current.choose(viewRef.current, answer, request);
      // An answer that changes nothing keeps the view held, so the page is
      // not drawn again for it (the start-up's follow-up loads mostly are).
      if (!sameJson(viewRef.current, next)) {
        viewRef.current = next;
        setView(next);
      }
      setLoadError('');
      return true;
    } catch (failure) {
      if (keeper.current.isNewest(request)) setLoadError(errorText(failure));
      return false;
    }
  }, []);

  const reload = useCallback(async (): Promise<void> => {
    await load();
  }, [load]);

  const snapshotRestored = useCallback(() => keeper.current.markRestored(), []);

  useEffect(() => {
    let alive = true;
    const releases: (() => Promise<void>)[] = [];
    const keep = (subscription: Promise<() => Promise<void>>) =>
      subscription.then(
        (release) => (alive ? releases.push(release) : void release().catch(() => {})),
        () => {},
      );
    void keep(
      api.onIncoming(() => {
        incomingRef.current();
        void reload();
      }),
    );
    void keep(api.onWorkspaceChanged(() => void reload()));
    if (!viewRef.current) void reload();

    return () => {
      alive = false;
      for (const release of releases) void release().catch(() => {});
    };
  }, [reload]);

  return { view, loadError, load, reload, snapshotRestored };
}
