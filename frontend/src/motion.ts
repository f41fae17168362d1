// Script-driven movements of the shell: the tab indicator's spring and the
// page change. Both jump to their end while motion is reduced (the
// preference on the root, or the system's setting).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export function motionReduced(root: HTMLElement = document.documentElement): boolean {
  if (root.getAttribute('data-motion') === 'off') return true;
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export const TAB_SPRING = { stiffness: 450, damping: 35, mass: 1 };

/**
 * One step of a damped spring pulling `position` towards 0 (semi-implicit
 * Euler, `dt` in seconds); answers the new position and velocity.
 */
export function springStep(position: number, velocity: number, dt: number, spring = TAB_SPRING): [number, number] {
  const force = -spring.stiffness * position - spring.damping * velocity;
  const nextVelocity = velocity + (force / spring.mass) * dt;
  return [position + nextVelocity * dt, nextVelocity];
}

/** The spring's path from 1 to rest, sampled every `dt` seconds (for tests and tuning). */
export function springPath(dt = 1 / 60, limit = 600): number[] {
  const path = [1];
  let [position, velocity] = [1, 0];
  while (path.length < limit && !(Math.abs(position) < 0.001 && Math.abs(velocity) < 0.01)) {
    // Small sub-steps keep the integration stable whatever the frame rate.
    for (let step = 0; step < 4; step++) [position, velocity] = springStep(position, velocity, dt / 4);
    path.push(position);
  }
  return path;
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

function boxWithin(element: Element, container: Element): Box {
  const a = element.getBoundingClientRect();
  const b = container.getBoundingClientRect();
  return { left: a.left - b.left, top: a.top - b.top, width: a.width, height: a.height };
}

/**
 * Slides the `.tab-indicator` inside `nav` from where it was to the active
 * tab's own place as a spring. The designs place the indicator relative to
 * its tab (under it, beside it in a sidebar), so the move is played as a
 * transform from the old box to the new one, whatever the layout.
 */
export function useTabIndicator(nav: RefObject<HTMLElement | null>, active: string) {
  const frame = useRef(0);
  const shownFor = useRef(active);
  const from = useRef<Box | null>(null);

  const indicator = () => nav.current?.querySelector<HTMLElement>('.tab-indicator') ?? null;

  // Where the indicator is seen now, read while the old tab still holds it
  // (the render of the change, before the commit moves it), so a slide that
  // is still under way goes on from where it is.
  if (shownFor.current !== active) {
    shownFor.current = active;
    const old = indicator();
    from.current = old && nav.current ? boxWithin(old, nav.current) : null;
  }

  useLayoutEffect(() => {
    cancelAnimationFrame(frame.current);
    const element = indicator();
    const start = from.current;
    from.current = null;
    if (!element || !nav.current || !start || motionReduced()) return;
    element.style.transform = '';
    const to = boxWithin(element, nav.current);
    const dx = start.left - to.left;
    const dy = start.top - to.top;
    const sx = to.width > 0 ? start.width / to.width : 1;
    const sy = to.height > 0 ? start.height / to.height : 1;
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5 && Math.abs(sx - 1) < 0.01 && Math.abs(sy - 1) < 0.01) return;

    element.style.transformOrigin = '0 0';
    let position = 1;
    let velocity = 0;
    let previous = performance.now();
    const paint = () => {
      element.style.transform =
        `translate(${dx * position}px, ${dy * position}px) ` + `scale(${1 + (sx - 1) * position}, ${1 + (sy - 1) * position})`;
    };
    const tick = (now: number) => {
      const dt = Math.min(0.064, Math.max(0, (now - previous) / 1000));
      previous = now;
      for (let step = 0; step < 4; step++) [position, velocity] = springStep(position, velocity, dt / 4);
      if ((Math.abs(position) < 0.001 && Math.abs(velocity) < 0.01) || motionReduced()) {
        element.style.transform = '';
        return;
      }
      paint();
      frame.current = requestAnimationFrame(tick);
    };
    paint();
    frame.current = requestAnimationFrame(tick);
  }, [active]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);
}

export type PagePhase = 'shown' | 'leaving' | 'entering';

// Longest the page change waits for its animation to report its end (an
// animation removed half-way reports nothing).
const PAGE_PHASE_LIMIT_MS = 600;

/**
 * The page change: the page of `requested` is shown once the old one has
 * faded out; the first display and reduced motion change at once.
 * `settle` is the main area's animationend handler.
 */
export function usePageTransition<T>(requested: T): {
  shown: T;
  phase: PagePhase;
  settle: (event: { target: EventTarget; currentTarget: EventTarget }) => void;
} {
  const [shown, setShown] = useState(requested);
  const [phase, setPhase] = useState<PagePhase>('shown');
  const latest = useRef({ requested, phase });
  latest.current = { requested, phase };

  const advance = useCallback(() => {
    const { requested: next, phase: current } = latest.current;
    if (current === 'leaving') {
      setShown(next);
      setPhase('entering');
    } else if (current === 'entering') {
      setPhase('shown');
    }
  }, []);

  useLayoutEffect(() => {
    if (requested === shown) {
      if (phase === 'leaving') setPhase('entering');
      return;
    }
    if (motionReduced()) {
      setShown(requested);
      setPhase('shown');
    } else if (phase !== 'leaving') {
      setPhase('leaving');
    }
  }, [requested, shown, phase]);

  useEffect(() => {
    if (phase === 'shown') return;
    const timer = window.setTimeout(advance, PAGE_PHASE_LIMIT_MS);
    return () => window.clearTimeout(timer);
  }, [phase, shown, advance]);

  const settle = useCallback(
    (event: { target: EventTarget; currentTarget: EventTarget }) => {
      // Animations of the page's own elements bubble up here too.
      if (event.target === event.currentTarget) advance();
    },
    [advance],
  );

  return { shown, phase, settle };
}
