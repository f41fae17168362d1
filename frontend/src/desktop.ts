// Desktop manners of the page: remembers whether the user last used the
// keyboard or a pointer (dialogs show a focus ring only after the keyboard),
// and keeps Ctrl+A from selecting the whole window outside text fields.

let keyboardLast = false;
let keyAt = 0;

// A dialog opened this long after a key press counts as opened by it; later
// ones come from the back end (a link, an event), not from the keyboard.
const KEY_OPENS_WITHIN_MS = 1500;

/** True when a key press, not a pointer, started what happens now. */
export function openedByKeyboard(now: number = Date.now()): boolean {
  return keyboardLast && now - keyAt <= KEY_OPENS_WITHIN_MS;
}

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(target.type);
}

/** Ctrl+A (or Cmd+A) outside a text field: selects nothing. */
export function selectAllBlocked(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'a' && !editable(event.target);
}

/** Installs the listeners once for the page's lifetime; answers their removal. */
export function installDesktopManners(doc: Document = document): () => void {
  const onKey = (event: KeyboardEvent) => {
    // Modifier presses alone (a Ctrl+click) say nothing about the next focus.
    if (!['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) {
      keyboardLast = true;
      keyAt = Date.now();
    }
    if (selectAllBlocked(event)) event.preventDefault();
  };
  const onPointer = () => {
    keyboardLast = false;
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('pointerdown', onPointer, true);
  doc.addEventListener('mousedown', onPointer, true);
  return () => {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('pointerdown', onPointer, true);
    doc.removeEventListener('mousedown', onPointer, true);
  };
}
