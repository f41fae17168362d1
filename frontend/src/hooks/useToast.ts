// The shell's one toast: a new text replaces the old one and starts its clock
// again, even when the text is the same.
import { useCallback, useEffect, useRef, useState } from 'react';

export const TOAST_MS = 9000;

export interface ToastState {
  text: string;
  /** Shows the text; answers a mark that `withdraw` takes. */
  show: (text: string) => number;
  dismiss: () => void;
  /** Ends the toast the mark came from, unless another has replaced it. */
  withdraw: (mark: number) => void;
}

export function useToast(): ToastState {
  const [toast, setToast] = useState({ text: '', serial: 0 });
  const serial = useRef(0);
  const show = useCallback((text: string) => {
    serial.current += 1;
    const mark = serial.current;
    setToast({ text, serial: mark });
    return mark;
  }, []);
  const dismiss = useCallback(() => setToast((current) => ({ text: '', serial: current.serial })), []);
  const withdraw = useCallback((mark: number) => setToast((current) => (current.serial === mark ? { text: '', serial: mark } : current)), []);

  useEffect(() => {
    if (!toast.text) return;
    const timer = window.setTimeout(dismiss, TOAST_MS);
    return () => window.clearTimeout(timer);
  }, [toast, dismiss]);

  return { text: toast.text, show, dismiss, withdraw };
}
