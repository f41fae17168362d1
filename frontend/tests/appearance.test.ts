import { afterEach, describe, expect, it, vi } from 'vitest';
import { accentProperties, applyAppearance, relativeLuminance } from '../src/appearance';
import { preferences } from './support';

afterEach(() => {
  document.documentElement.removeAttribute('style');
  for (const name of ['data-design', 'data-theme', 'data-tone', 'data-compact', 'data-motion']) document.documentElement.removeAttribute(name);
});

describe('accent', () => {
  it.each([
    ['#ffff00', '#000000'],
    ['#000080', '#ffffff'],
    ['#FFFF00', '#000000'],
  ])('%s gets %s on accent fills', (accent, onAccent) => {
    expect(accentProperties(accent)).toEqual({
      '--accent': accent,
      '--on-accent': onAccent,
      '--wash': `color-mix(in srgb, ${accent} 12%, var(--surface))`,
    });
  });

  it('switches text colour right at the 0.179 luminance threshold', () => {
    // #767676 sits just above 0.179 and #757575 just below.
    expect(relativeLuminance('#767676')).toBeGreaterThan(0.179);
    expect(relativeLuminance('#757575')).toBeLessThan(0.179);
    expect(accentProperties('#767676')?.['--on-accent']).toBe('#000000');
    expect(accentProperties('#757575')?.['--on-accent']).toBe('#ffffff');
  });

  it.each(['', '#fff', '#ggg000', 'ffff00', '#ffff000'])('%j is no custom accent', (accent) => {
    expect(accentProperties(accent)).toBeNull();
  });
});

describe('applyAppearance', () => {
  it('sets the root attributes and removes a dropped accent', () => {
    const root = document.documentElement;
    applyAppearance(preferences({ design: 'Relay', theme: 'light', compact: true, reduceMotion: true, accentColor: '#112233', cornerRadius: 8 }));
    expect(root.dataset).toMatchObject({ design: 'Relay', theme: 'light', tone: 'light', compact: 'true', motion: 'off' });
    expect(root.style.getPropertyValue('--radius')).toBe('8px');
    expect(root.style.getPropertyValue('--accent')).toBe('#112233');

    applyAppearance({ ...preferences({ accentColor: '#abc' }), cornerRadius: undefined as unknown as number });
    expect(root.style.getPropertyValue('--radius')).toBe('16px');
    for (const name of ['--accent', '--on-accent', '--wash']) expect(root.style.getPropertyValue(name)).toBe('');
  });

  it('follows the system colour scheme for the system theme until released', () => {
    let light = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal('matchMedia', (query: string) => ({
      media: query,
      get matches() {
        return light;
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    }));
    const release = applyAppearance(preferences({ theme: 'system' }));
    const root = document.documentElement;
    expect(root.dataset.tone).toBe('dark');
    light = true;
    listeners.forEach((fn) => fn());
    expect(root.dataset.tone).toBe('light');
    release();
    expect(listeners.size).toBe(0);
    vi.unstubAllGlobals();
  });
});
