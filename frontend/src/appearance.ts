// Applies the appearance preferences to the document's root element; the
// style sheet selects everything else from these attributes.
import type { Preferences } from './types/library';

const ACCENT = /^#[0-9a-fA-F]{6}$/;

/** WCAG 2 relative luminance of a "#rrggbb" colour. */
export function relativeLuminance(hex: string): number {
  const channel = (offset: number) => {
    const c = parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

/** The accent properties for a custom accent, or null when it is not "#" and six hex digits. */
export function accentProperties(accent: string | undefined): Record<'--accent' | '--on-accent' | '--wash', string> | null {
  if (!accent || !ACCENT.test(accent)) return null;
  return {
    '--accent': accent,
    '--on-accent': relativeLuminance(accent) > 0.179 ? '#000000' : '#ffffff',
    '--wash': `color-mix(in srgb, ${accent} 12%, var(--surface))`,
  };
}

function prefersLight(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: light)') : null;
}

/**
 * Sets the root attributes and inline properties for `prefs`. Returns a
 * function that stops following the system colour scheme ("system" theme).
 */
export function applyAppearance(prefs: Partial<Preferences>, root: HTMLElement = document.documentElement): () => void {
  const theme = prefs.theme ?? 'system';
  root.setAttribute('data-design', prefs.design ?? 'Orbit');
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-compact', prefs.compact ? 'true' : 'false');
  root.setAttribute('data-motion', prefs.reduceMotion ? 'off' : 'on');
  root.style.setProperty('--radius', `${prefs.cornerRadius ?? 16}px`);

  const accent = accentProperties(prefs.accentColor);
  for (const name of ['--accent', '--on-accent', '--wash'] as const) {
    if (accent) root.style.setProperty(name, accent[name]);
    else root.style.removeProperty(name);
  }

  if (theme === 'light' || theme === 'dark') {
    root.setAttribute('data-tone', theme);
    return () => {};
  }
  const query = prefersLight();
  const follow = () => root.setAttribute('data-tone', query?.matches ? 'light' : 'dark');
  follow();
  query?.addEventListener('change', follow);
  return () => query?.removeEventListener('change', follow);
}
