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
