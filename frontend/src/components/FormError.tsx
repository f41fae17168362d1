// The error line of a form, panel or page. Renders nothing without an error.
// A new error scrolls itself into view, so a failure of a button far from
// where the text sits is never left out of sight; its line breaks are kept.
import { useEffect, useRef } from 'react';
import { Spinner } from '../Icon';

export interface FormErrorProps {
  error: string | null | undefined;
  testId?: string;
  /** False where the text sits behind an open dialog that shows it too. */
  reveal?: boolean;
  /**
   * Changes with every failure, so a failure that repeats the last one's
   * text is brought into view again.
   */
  attempt?: number;
}

// Room left between a revealed element and a row stuck over its scroller.
const CLEARANCE = 12;

// The sticky or fixed element drawn over the point, if any: a dialog's action
// row, the pending-changes bar, the page header, a floating dock.
function coverAt(element: Element, x: number, y: number): Element | null {
  if (typeof document.elementFromPoint !== 'function') return null;
  for (let node = document.elementFromPoint(x, y); node; node = node.parentElement) {
    if (node === element || element.contains(node) || node.contains(element)) return null;
    const position = getComputedStyle(node).position;
    if (position === 'sticky' || position === 'fixed') return node;
  }
  return null;
}

function scroller(element: Element): Element {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return document.scrollingElement ?? document.documentElement;
}

/**
 * Scrolls the element into view and then clear of any row that sticks over
 * the foot or the head of its scroller, which the browser's own scrolling
 * does not know about.
 */
export function revealClear(element: Element | null | undefined) {
  if (!element?.scrollIntoView) return;
  element.scrollIntoView({ block: 'nearest' });
  if (typeof element.getBoundingClientRect !== 'function') return;
  const box = element.getBoundingClientRect();
  if (box.height <= 0) return;
  const x = box.left + Math.min(8, box.width / 2);
  const around = scroller(element);
  const port = around === document.scrollingElement || around === document.documentElement ? { top: 0, bottom: innerHeight } : around.getBoundingClientRect();
  const middle = (port.top + port.bottom) / 2;
  // A row may cover the whole element: whether it lies in the lower or the
  // upper half of the scrolling box says if it sticks to the foot or the head.
  let foot: DOMRect | null = null;
  let head: DOMRect | null = null;
  for (const y of [box.bottom - 1, box.top + 1]) {
    const cover = coverAt(element, x, y)?.getBoundingClientRect();
    if (!cover) continue;
    if (cover.top + cover.height / 2 > middle) foot ??= cover;
    else head ??= cover;
  }
  let by = foot ? box.bottom - foot.top + CLEARANCE : 0;
  if (head) {
    // The head of the element wins over its foot when it cannot all show.
    const limit = head.bottom + CLEARANCE;
    if (box.top - by < limit) by -= limit - (box.top - by);
  }
  if (by !== 0) around.scrollBy?.({ top: by });
}

export function FormError({ error, testId, reveal = true, attempt }: FormErrorProps) {
  const ref = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (!error || !reveal) return;
    // After the frame: typing that raised the error scrolls its caret back
    // into view once the input event is over, which would undo the reveal.
    if (typeof requestAnimationFrame !== 'function') return revealClear(ref.current);
    const frame = requestAnimationFrame(() => revealClear(ref.current));
    return () => cancelAnimationFrame(frame);
  }, [error, reveal, attempt]);
  if (!error) return null;
  return (
    <p ref={ref} className="form-error" role="alert" data-testid={testId}>
      {error}
    </p>
  );
}

/** The busy line beside an error: a spinner and what is running. */
export function BusyLine({ text, testId }: { text: string | null | undefined; testId?: string }) {
  if (!text) return null;
  return (
    <p className="muted busy-line" role="status" data-testid={testId}>
      <Spinner /> {text}
    </p>
  );
}
