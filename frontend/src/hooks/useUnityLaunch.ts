// Opening a workspace in Unity: focusing the editor that already has it,
// finding editors first when none is chosen, and the newest failed launch
// until the user dismisses it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import type { LaunchProblem } from '../pages/Projects';
import type { EditorSession } from '../types/editors';
import type { WorkspaceView } from '../types/projects';
import type { EditorSessionsState } from './useEditorSessions';

/** The session that counts for a workspace: its first one still opening or running. */
export function activeSession(sessions: EditorSession[], projectId: string): EditorSession | undefined {
  return sessions.find((session) => session.projectId === projectId && (session.status === 'running' || session.status === 'opening'));
}

/** A launch failure that asks the user to register or choose Unity first. */
export function needsUnitySetup(text: string): boolean {
  return /register unity/i.test(text) || /editor.*missing/is.test(text) || /executable.*missing/is.test(text);
}

function failedLaunch(sessions: EditorSession[], dismissed: string | null, projects: WorkspaceView[]): LaunchProblem | null {
  const newestFirst = [...sessions].sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
  const session = newestFirst.find((candidate) => candidate.status === 'failed' && candidate.startedAt !== dismissed);
  if (!session) return null;
  const project = projects.find((candidate) => candidate.id === session.projectId);
  return { session, projectName: project ? project.name : 'Project' };
}

export interface UnityLaunchOptions {
  editorSessions: EditorSessionsState;
  projects: WorkspaceView[];
  runAction: (action: () => Promise<unknown>) => Promise<boolean>;
  reload: () => Promise<void>;
  /** Shows a toast; answers the mark `withdrawToast` takes. */
  showToast: (text: string) => number | void;
  withdrawToast?: (mark: number) => void;
  /** Shows where Unity is registered, for a launch that needs it first. */
  onSetUpUnity: () => void;
}

export interface UnityLaunchState {
  openInUnity: (project: WorkspaceView) => Promise<boolean>;
  running: (projectId: string) => EditorSession | undefined;
  launchProblem: LaunchProblem | null;
  /** Hides the failed launch that started at `startedAt`. */
  dismissLaunch: (startedAt: string) => void;
}

export function useUnityLaunch({ editorSessions, projects, runAction, reload, showToast, withdrawToast, onSetUpUnity }: UnityLaunchOptions): UnityLaunchState {
  const { sessions, current: currentSessions, put: putSession } = editorSessions;
  const [dismissed, setDismissed] = useState<string | null>(null);
  // The launch whose "Opening … in Unity…" toast is up: its outcome (the
  // session running, failed or closed) ends that toast.
  const announced = useRef<{ projectId: string; startedAt: string; mark: number } | null>(null);
  useEffect(() => {
    const launch = announced.current;
    if (!launch) return;
    const session = sessions.find((entry) => entry.projectId === launch.projectId && entry.startedAt === launch.startedAt);
    // A poll that began before the launch may not list it yet.
    if (!session || session.status === 'opening') return;
    announced.current = null;
    withdrawToast?.(launch.mark);
  }, [sessions, withdrawToast]);

  const openInUnity = useCallback(
    (project: WorkspaceView) =>
      runAction(async () => {
        const active = activeSession(currentSessions(), project.id);
        if (active) {
          if (active.focusAvailable) await api.focusEditor(project.id);
          else showToast(`${project.name} is already running in Unity.`);
          return;
        }
        const editorId = project.editorId ?? project.matchingEditorId ?? null;
        if (!editorId) {
          await api.discoverEditors();
          await reload();
        }
        try {
          const session = await api.launchEditor(project.id, editorId).catch((failure) => {
            // The launch reads the folder before anything else, so a folder
            // that is gone would be reported as one without Assets.
            const gone = project.status === 'missing' ? project.issues.find((issue) => issue.code === 'folder_missing') : undefined;
            throw gone ? new Error(gone.message) : failure;
          });
          const mark = showToast(`Opening ${project.name} in Unity…`);
          announced.current = typeof mark === 'number' ? { projectId: session.projectId, startedAt: session.startedAt, mark } : null;
          putSession(session);
        } catch (failure) {
          if (needsUnitySetup(errorText(failure))) onSetUpUnity();
          throw failure;
        }
      }),
    [runAction, reload, showToast, onSetUpUnity, currentSessions, putSession],
  );

  const running = useCallback((projectId: string) => activeSession(sessions, projectId), [sessions]);

  return { openInUnity, running, launchProblem: failedLaunch(sessions, dismissed, projects), dismissLaunch: setDismissed };
}
