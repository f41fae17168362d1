// The shell's notification, above everything: in the top layer (a manual
// popover), and while a modal dialog is open, inside that dialog, since the
// dialog leaves everything outside itself inert (unclickable). It rises while
// fading in and sinks while fading out; with motion reduced it simply
// appears and goes.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { motionReduced } from './motion';

const TOP_LAYER_EVENT = 'quenlow:top-layer';

/** Dialogs call this after they open or close modally. */
export function announceTopLayer() {
  document.dispatchEvent(new Event(TOP_LAYER_EVENT));
}

/** The open dialog the toast must live in (the page opens its dialogs modally only), or null. */
export function toastHost(doc: Document = document): HTMLDialogElement | null {
  const open = [...doc.querySelectorAll('dialog')].filter((dialog) => dialog.open);
  return open.at(-1) ?? null;
}

function raise(element: HTMLElement) {
  if (typeof element.showPopover !== 'function') return;
  try {
    if (element.matches(':popover-open')) element.hidePopover();
    element.showPopover();
  } catch {
    // Not connected: nothing to raise.
  }
}

export function Toast({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  const [shown, setShown] = useState(text);
  const [leaving, setLeaving] = useState(false);
  const [host, setHost] = useState<HTMLDialogElement | null>(null);
  // A toast moved into or out of a dialog keeps still instead of arriving again.
  const arrived = useRef(false);
  const ref = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (text) {
      if (text !== shown) arrived.current = false;
      setShown(text);
      setLeaving(false);
    } else if (shown) {
      if (motionReduced()) setShown('');
      else setLeaving(true);
    }
  }, [text, shown]);

  useEffect(() => {
    const follow = () => setHost(toastHost());
    follow();
    document.addEventListener(TOP_LAYER_EVENT, follow);
    return () => document.removeEventListener(TOP_LAYER_EVENT, follow);
  }, []);

  const visible = shown !== '';
  useLayoutEffect(() => {
    if (visible && ref.current) raise(ref.current);
  }, [visible, host]);

  // An animation removed half-way reports no end; the toast goes all the same.
  useEffect(() => {
    if (!leaving) return;
    const timer = window.setTimeout(() => setShown(''), 600);
    return () => window.clearTimeout(timer);
  }, [leaving]);

  if (!visible) return null;
  const classes = ['companion-toast'];
  if (leaving) classes.push('leaving');
  else if (arrived.current) classes.push('placed');
  const toast = (
    <div
      ref={ref}
      className={classes.join(' ')}
      role="status"
      data-testid="toast"
      popover="manual"
      onAnimationEnd={(event) => {
        if (event.target !== event.currentTarget) return;
        if (leaving) setShown('');
        else arrived.current = true;
      }}
    >
      <span>{shown}</span>
      <button type="button" className="icon-button" aria-label="Dismiss notification" data-testid="toast-dismiss" onClick={onDismiss}>
        <Icon name="close" />
      </button>
    </div>
  );
  return host ? createPortal(toast, host) : toast;
}
