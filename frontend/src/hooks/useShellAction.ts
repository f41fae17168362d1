// The shell's actions (opening in Unity, saving a project, sorting the list):
// one at a time, the library reloaded after, the outcome shown as a toast.
import { useCallback, useRef, useState } from 'react';
import { errorText } from '../api';

export interface ShellActionState {
  pending: boolean;
  /**
   * Runs the action unless one is running; answers whether it succeeded.
   * Without `success` a string the action answers becomes the toast.
   */
  runAction: (action: () => Promise<unknown>, success?: string) => Promise<boolean>;
}

export function useShellAction(reload: () => Promise<void>, showToast: (text: string) => void): ShellActionState {
  const [pending, setPending] = useState(false);
  const pendingRef = useRef(false);

  const runAction = useCallback(
    async (action: () => Promise<unknown>, success?: string): Promise<boolean> => {
      if (pendingRef.current) return false;
      pendingRef.current = true;
      setPending(true);
      try {
        const answer = await action();
        await reload();
        const text = success ?? (typeof answer === 'string' ? answer : undefined);
        if (text) showToast(text);
        return true;
      } catch (failure) {
        showToast(errorText(failure));
        return false;
      } finally {
        pendingRef.current = false;
        setPending(false);
      }
    },
    [reload, showToast],
  );

  return { pending, runAction };
}
