// The rules the back end applies to a workspace edit, checked before the
// patch is sent so the dialog can say what is wrong while the user types.
// The back end checks them again; its texts are used here unchanged.
import type { ProjectPatch } from './types/projects';

export const NAME_PROBLEM = 'Display names can contain up to 120 characters without control characters. Leave it empty to use the folder name.';
export const METADATA_PROBLEM = 'The workspace has too many tags or its note is too long.';
export const ARGUMENTS_SIZE_PROBLEM = 'The editor argument list is too large or contains a null character.';
export const ARGUMENTS_PROJECT_PROBLEM = 'Choose the project through Quenlow rather than overriding -projectPath or -createProject.';

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

function scalarCount(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

/** Tags as typed, separated by commas; blank entries are not tags. */
export function tagList(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}

/** The first rule the patch breaks, as the back end words it, or ''. */
export function patchProblem(patch: ProjectPatch): string {
  const args = patch.editorArguments;
  if (args) {
    if (args.length > 256 || args.some((arg) => arg.includes('\u0000'))) return ARGUMENTS_SIZE_PROBLEM;
    if (args.some((arg) => /^-(projectpath|createproject)$/i.test(arg))) return ARGUMENTS_PROJECT_PROBLEM;
  }
  if (scalarCount(patch.name) > 120 || CONTROL.test(patch.name)) return NAME_PROBLEM;
  if (patch.tags.length > 32 || patch.tags.some((tag) => scalarCount(tag) > 48)) return METADATA_PROBLEM;
  if (new TextEncoder().encode(patch.note).length > 32768) return METADATA_PROBLEM;
  return '';
}

/**
 * A path shortened in its middle to at most `max` characters, keeping its
 * first folder and as much of its end as fits, so a select that cannot end
 * its text with an ellipsis still shows where the path leads. With `others`
 * (paths shown beside it that may share its start and end), the first
 * folder in which it differs from each of them is kept too, even past
 * `max`: two installs of one version must not read alike.
 */
export function shortPath(path: string, max = 44, others: readonly string[] = []): string {
  if (path.length <= max) return path;
  const parts = path.split('/');
  const first = parts[0] === '' ? 1 : 0;
  const last = parts.length - 1;
  const telling = new Set<number>();
  for (const other of others) {
    if (other === path) continue;
    const theirs = other.split('/');
    let at = 0;
    while (at < last && parts[at] === theirs[at]) at += 1;
    if (at > first && at < last) telling.add(at);
  }
  const kept = new Set<number>([first, last, ...telling]);
  const text = () => {
    const shown: string[] = [];
    parts.forEach((part, index) => {
      if (index < first || kept.has(index)) shown.push(part);
      else if (shown[shown.length - 1] !== '…') shown.push('…');
    });
    return shown.join('/');
  };
  if (text().length > max) {
    if (telling.size === 0) return `…${path.slice(-(max - 1))}`;
    kept.delete(first);
    return text();
  }
  for (let index = last - 1; index > first; index -= 1) {
    if (kept.has(index)) continue;
    kept.add(index);
    if (text().length > max) {
      kept.delete(index);
      break;
    }
  }
  return text();
}
