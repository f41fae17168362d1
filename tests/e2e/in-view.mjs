// Whether an element shows whole: inside the window, inside every box around
// it that clips, and under no sticky or fixed row drawn over it (a dialog's
// action row, the pending-changes bar, the page header, a floating dock).
// Answers null when the element is missing, else its edges and what hides it.
import { poll } from './support.mjs';

const MEASURE = `
  const element = document.querySelector(arguments[0]);
  if (!element) return null;
  const describe = (node) => node.tagName.toLowerCase() + (typeof node.className === 'string' && node.className.trim() ? '.' + node.className.trim().split(/\\s+/).join('.') : '');
  const box = element.getBoundingClientRect();
  const hidden = [];
  if (box.width < 1 || box.height < 1) hidden.push('not drawn');
  if (box.top < -0.5 || box.bottom > innerHeight + 0.5) hidden.push('outside the window');
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (!['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(node).overflowY)) continue;
    const clip = node.getBoundingClientRect();
    if (box.top < clip.top - 0.5 || box.bottom > clip.bottom + 0.5) hidden.push('outside ' + describe(node));
  }
  // Inside a dialog only its own rows count: the page lies under its backdrop.
  const scope = element.closest('dialog[open]') ?? document.body;
  for (const row of scope.querySelectorAll('*')) {
    const position = getComputedStyle(row).position;
    if ((position !== 'sticky' && position !== 'fixed') || row.contains(element) || element.contains(row)) continue;
    if (row.closest('dialog:not([open])') || (scope === document.body && row.closest('dialog'))) continue;
    const over = row.getBoundingClientRect();
    if (over.width < 1 || over.height < 1 || over.left >= box.right || over.right <= box.left) continue;
    if (over.top < box.bottom - 0.5 && over.bottom > box.top + 0.5) hidden.push('under ' + describe(row));
  }
  return { top: Math.round(box.top), bottom: Math.round(box.bottom), window: innerHeight, hidden };`;

export const placeInView = (app, selector) => app.run(MEASURE, selector);

// The element's place once it shows whole; fails naming what hides it.
export async function waitInView(app, selector, what, ms = 15000) {
  return poll(() => placeInView(app, selector), (place) => place !== null && place.hidden.length === 0, ms, 100, `${what} to show whole`);
}
