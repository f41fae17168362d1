// The modal dialog every dialog of the page uses: the native <dialog>, which
// hands the focus back when it closes and never closes by itself on Escape.
// Opened from the keyboard, the focus lands on "Close dialog" with its ring;
// opened by a pointer or by the back end, on the panel itself, without one.
// Neither the dialog nor its scrolling panel is a Tab stop.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { openedByKeyboard } from './desktop';
import { Icon } from './Icon';
import { announceTopLayer } from './Toast';

export interface SheetProps {
  open: boolean;
  title: string;
  description: ReactNode;
  onClose: () => void;
  busy?: boolean;
  children?: ReactNode;
  testId?: string;
  eyebrow?: string;
}

function openModal(dialog: HTMLDialogElement) {
  if (dialog.open) return;
  if (typeof dialog.showModal === 'function') {
    try {
      dialog.showModal();
      return;
    } catch {
      // Not connected or not supported: fall back to the plain open state.
    }
  }
  dialog.setAttribute('open', '');
}

function closeModal(dialog: HTMLDialogElement) {
  if (!dialog.open) return;
  if (typeof dialog.close === 'function') dialog.close();
  else dialog.removeAttribute('open');
}

function giveFocusBack(target: Element | null) {
  if (target instanceof HTMLElement && target.isConnected) target.focus();
}

export function Sheet({ open, title, description, onClose, busy = false, children, testId, eyebrow = 'YOUR QUENLOW' }: SheetProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const returnFocus = useRef<Element | null>(null);
  const titleId = useId();
  const descriptionId = useId();
  const latest = useRef({ busy, onClose });
  latest.current = { busy, onClose };

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open) {
      returnFocus.current = document.activeElement;
      const byKeyboard = openedByKeyboard();
      openModal(dialog);
      const target = byKeyboard && closeRef.current && !closeRef.current.disabled ? closeRef.current : innerRef.current;
      target?.focus({ preventScroll: true });
      announceTopLayer();
    } else if (dialog.open) {
      closeModal(dialog);
      giveFocusBack(returnFocus.current);
      announceTopLayer();
    }
  }, [open]);

  useEffect(() => {
    const dialog = ref.current;
    return () => {
      if (dialog?.open) {
        closeModal(dialog);
        giveFocusBack(returnFocus.current);
        announceTopLayer();
      }
    };
  }, []);

  const requestClose = () => {
    if (!latest.current.busy) latest.current.onClose();
  };

  return (
    <dialog
      ref={ref}
      className="sheet"
      aria-labelledby={titleId}
      aria-describedby={descriptionId}
      data-testid={testId}
      tabIndex={-1}
      // A dialog opened from inside another one closes alone: the events stop
      // here rather than reaching the outer dialog through the component tree.
      onCancel={(event) => {
        event.preventDefault();
        event.stopPropagation();
        requestClose();
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          requestClose();
        }
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <div className="sheet-inner" ref={innerRef} tabIndex={-1}>
        <div className="sheet-heading">
          <div>
            <p className="eyebrow">{eyebrow}</p>
            <h2 id={titleId}>{title}</h2>
          </div>
          <button
            type="button"
            className="icon-button"
            aria-label="Close dialog"
            title="Close dialog"
            data-testid="sheet-close"
            ref={closeRef}
            disabled={busy}
            onClick={requestClose}
          >
            <Icon name="close" />
          </button>
        </div>
        <p className="sheet-description" id={descriptionId}>
          {description}
        </p>
        {open ? children : null}
      </div>
    </dialog>
  );
}
