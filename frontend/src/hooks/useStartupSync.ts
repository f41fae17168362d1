// The first library view ever held brings the default sources and the found
// Unity editors up to date; the Sources page shows how the sources went.
import { startTransition, useEffect, useRef, useState } from 'react';
import { api, errorText, isMissingCommand } from '../api';
import type { BootstrapResult } from '../types/library';

/** Answers the sources' status line. */
export function useStartupSync(view: BootstrapResult | null, reload: () => Promise<void>, showToast: (text: string) => void): string {
  const [sourcesStatus, setSourcesStatus] = useState('Loading sources…');
  const synced = useRef(false);

  useEffect(() => {
    if (!view || synced.current) return;
    synced.current = true;
    // The status shows on the Sources page only: as a transition, its render
    // gives way to the first frames of the page that is shown.
    const status = (text: string) => startTransition(() => setSourcesStatus(text));
    api.syncDefaultSources().then(
      (result) => {
        status(result.warnings.length === 0 ? 'Sources ready' : 'Some sources need refreshing');
        void reload();
      },
      (failure) => status(errorText(failure)),
    );
    api.discoverEditors().then(
      () => void reload(),
      // A build without editor discovery has nothing to report at start.
      (failure) => isMissingCommand(failure) || showToast(`Unity detection: ${errorText(failure)}`),
    );
  }, [view, reload, showToast]);

  return sourcesStatus;
}
