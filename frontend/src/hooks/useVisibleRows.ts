// Which rows of a long list are in view or near it. Rows outside the range
// are stood in for by two spacers of the measured row height, so the list
// scrolls as if every row were drawn. Short lists are drawn whole.
import { useCallback, useEffect, useLayoutEffect, useState, type RefObject } from 'react';

export const WINDOW_FROM = 80;
const OVERSCAN = 12;
const FALLBACK_HEIGHT = 64;

export interface VisibleRows {
  start: number;
  end: number;
  rowHeight: number;
  /** Call with the first drawn row's element to keep the height measured. */
  measure: (row: HTMLElement | null) => void;
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return parent;
  }
  return null;
}

export function useVisibleRows(count: number, body: RefObject<HTMLElement | null>): VisibleRows {
  const windowed = count > WINDOW_FROM;
  const [rowHeight, setRowHeight] = useState(FALLBACK_HEIGHT);
  const [range, setRange] = useState({ start: 0, end: Math.min(count, OVERSCAN * 3) });

  const update = useCallback(() => {
    const element = body.current;
    if (!element || !windowed) return;
    const scroller = scrollParent(element);
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    const from = viewTop - element.getBoundingClientRect().top;
    const start = Math.max(0, Math.min(count, Math.floor(from / rowHeight) - OVERSCAN));
    const end = Math.max(start, Math.min(count, Math.ceil((from + viewHeight) / rowHeight) + OVERSCAN));
    setRange((current) => (current.start === start && current.end === end ? current : { start, end }));
  }, [body, count, rowHeight, windowed]);

  useLayoutEffect(update, [update]);

  useEffect(() => {
    const element = body.current;
    if (!element || !windowed) return;
    const target: HTMLElement | Window = scrollParent(element) ?? window;
    target.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      target.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [body, update, windowed]);

  const measure = useCallback((row: HTMLElement | null) => {
    const height = row?.offsetHeight ?? 0;
    if (height > 0) setRowHeight((current) => (Math.abs(current - height) < 1 ? current : height));
  }, []);

  if (!windowed) return { start: 0, end: count, rowHeight, measure };
  return { start: Math.min(range.start, count), end: Math.min(range.end, count), rowHeight, measure };
}
