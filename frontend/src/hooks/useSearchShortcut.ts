// Ctrl+K (Cmd+K) goes to the project list and puts the caret in its search.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

/**
 * `showList`: brings the project list up. Answers the ref the search field
 * takes, and the call that brings the list up with the caret in its search
 * (for a view that went away with the focus inside it).
 */
export function useSearchShortcut(showList: () => void): { searchRef: RefObject<HTMLInputElement | null>; focusSearch: () => void } {
  const searchRef = useRef<HTMLInputElement | null>(null);
  // The search field may not exist yet (another page, or the page change
  // still playing): the request waits for the render that brings it.
  const focusWanted = useRef(false);
  const [, setFocusSerial] = useState(0);
  const focusSearch = useCallback(() => {
    showList();
    focusWanted.current = true;
    setFocusSerial((serial) => serial + 1);
  }, [showList]);
  useEffect(() => {
    if (!focusWanted.current || !searchRef.current) return;
    focusWanted.current = false;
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

  return { searchRef, focusSearch };
}
