// Labels the page gave to operations it started (a checkpoint's label, the
// workspace a restore or a creation is for), kept for this session: a running
// operation's record does not carry them. Names of workspaces sent to the
// trash are kept too: their records name them by an id the library forgot.
const labels = new Map<string, string>();
const workspaceNames = new Map<string, string>();

export function rememberOperationLabel(id: string, label: string) {
  if (label.trim() !== '') labels.set(id, label.trim());
}

export function rememberedOperationLabel(id: string): string | undefined {
  return labels.get(id);
}

export function rememberWorkspaceName(id: string, name: string) {
  if (name.trim() !== '') workspaceNames.set(id, name.trim());
}

export function rememberedWorkspaceName(id: string): string | undefined {
  return workspaceNames.get(id);
}

/**
 * The name a workspace had when it was sent to the trash, as the library's
 * activity recorded it: the name the page remembered is gone after a restart,
 * while the record of the operation still names the workspace by its id.
 */
export function recycledWorkspaceName(activity: readonly unknown[], id: string): string | undefined {
  for (const entry of activity) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { kind, projectId, message } = entry as { kind?: unknown; projectId?: unknown; message?: unknown };
    if (kind !== 'project-recycle' || projectId !== id || typeof message !== 'string') continue;
    const name = /^Sent (.+) to the trash\.$/s.exec(message)?.[1];
    if (name) return name;
  }
  return undefined;
}
