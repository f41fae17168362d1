// Labels the page gave to operations it started (a checkpoint's label, the
// workspace a restore comes from), kept for this session: a running
// operation's record does not carry them.
const labels = new Map<string, string>();

export function rememberOperationLabel(id: string, label: string) {
  if (label.trim() !== '') labels.set(id, label.trim());
}

export function rememberedOperationLabel(id: string): string | undefined {
  return labels.get(id);
}
