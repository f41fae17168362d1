// The shell's one toast: a new text replaces the old one and starts its clock
// again, even when the text is the same.
import { useCallback, useEffect, useState } from 'react';

export const TOAST_MS = 9000;

export interface ToastState {
  text: string;
  show: (text: string) => void;
  dismiss: () => void;
}

export function useToast(): ToastState {
  const [toast, setToast] = useState({ text: '', serial: 0 });
  const show = useCallback((text: string) => setToast((current) => ({ text, serial: current.serial + 1 })), []);
  const dismiss = useCallback(() => setToast((current) => ({ text: '', serial: current.serial })), []);

  useEffect(() => {
    if (!toast.text) return;
    const timer = window.setTimeout(dismiss, TOAST_MS);
    return () => window.clearTimeout(timer);
  }, [toast, dismiss]);

  return { text: toast.text, show, dismiss };
}
