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
 * its text with an ellipsis still shows where the path leads.
 */
export function shortPath(path: string, max = 44): string {
  if (path.length <= max) return path;
  const parts = path.split('/');
  const headParts = parts[0] === '' ? parts.splice(0, 2) : parts.splice(0, 1);
  const head = headParts.join('/');
  let tail = parts.pop() ?? '';
  if (head.length + tail.length + 3 > max) return `…${path.slice(-(max - 1))}`;
  while (parts.length > 0 && head.length + tail.length + parts[parts.length - 1].length + 4 <= max) tail = `${parts.pop()}/${tail}`;
  return `${head}/…/${tail}`;
}
