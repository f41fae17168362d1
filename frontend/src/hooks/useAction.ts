// One action at a time: `run` ignores a start while another runs, keeps
// `busy` true while it runs, clears the error first and keeps the failure's
// message. It answers whether the action finished without a failure.
import { useCallback, useRef, useState } from 'react';
import { errorText } from '../api';

export interface Action {
  busy: boolean;
  error: string;
  run: (action: () => Promise<unknown>) => Promise<boolean>;
  setError: (error: string) => void;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<unknown>) => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await action();
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, error, run, setError };
}
