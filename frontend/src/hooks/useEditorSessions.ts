// The Unity sessions, polled while the page is open. A failed poll keeps the
// list; a launch puts its session in at once rather than at the next poll.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { sameJson } from '../library';
import type { EditorSession } from '../types/editors';

export const SESSION_POLL_MS = 2500;

export interface EditorSessionsState {
  sessions: EditorSession[];
  /** The newest list, for callbacks that outlive a render. */
  current: () => EditorSession[];
  /** Takes a workspace's new session in place of its old one. */
  put: (session: EditorSession) => void;
}

export function useEditorSessions(): EditorSessionsState {
  const [sessions, setSessions] = useState<EditorSession[]>([]);
  const ref = useRef<EditorSession[]>([]);
  ref.current = sessions;

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      try {
        const answer = await api.editorSessions();
        // An unchanged list keeps the one held: no new render every poll.
        if (alive && !sameJson(ref.current, answer)) setSessions(answer);
      } catch {
        // The next poll tries again; the list stays.
      }
    };
    void poll();
    const timer = window.setInterval(() => void poll(), SESSION_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, []);

  const current = useCallback(() => ref.current, []);
  const put = useCallback((session: EditorSession) => {
    setSessions((list) => {
      const index = list.findIndex((entry) => entry.projectId === session.projectId);
      if (index < 0) return [...list, session];
      const next = [...list];
      next[index] = session;
      return next;
    });
  }, []);

  return { sessions, current, put };
}
