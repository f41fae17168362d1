// The busy/error pattern of a panel: one action at a time, the error cleared
// when one starts and set to the failure's text when it fails.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api';

export interface ActionState {
  busy: boolean;
  error: string;
  setError: (text: string) => void;
  /** Runs the action unless one is running; answers whether it succeeded. */
  run: (action: () => Promise<unknown>) => Promise<boolean>;
}

export function useAction(): ActionState {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = useCallback(async (action: () => Promise<unknown>) => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await action();
      return true;
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
      return false;
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  }, []);

  return { busy, error, setError, run };
}
