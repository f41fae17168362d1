// The preferences the window wears: the Settings page's working copy while it
// previews, else the saved ones.
import { useEffect, useState } from 'react';
import { applyAppearance } from '../appearance';
import type { Preferences } from '../types/library';

export interface PreviewedPreferences {
  preferences: Preferences | null;
  /** null goes back to the saved preferences. */
  preview: (preferences: Preferences | null) => void;
}

export function usePreviewedPreferences(saved: Preferences | null): PreviewedPreferences {
  const [previewed, setPreviewed] = useState<Preferences | null>(null);
  const preferences = previewed ?? saved;
  useEffect(() => {
    if (!preferences) return;
    return applyAppearance(preferences);
  }, [preferences]);
  return { preferences, preview: setPreviewed };
}
