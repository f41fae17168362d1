// "Project settings": the library entry's own values (display name, notes,
// tags, the Unity editor to use and its own launch arguments). The folder is
// never renamed; a refused save shows as the shell's toast and keeps the
// dialog open.
import { useState } from 'react';
import { FormError } from '../components/FormError';
import { METADATA_PROBLEM, NAME_PROBLEM, patchProblem, shortPath, tagList } from '../projectSettings';
import { argumentLines } from '../settings/format';
import { Sheet } from '../Sheet';
import type { Editor } from '../types/editors';
import type { ProjectPatch, WorkspaceView } from '../types/projects';

export interface ProjectSettingsDialogProps {
  project: WorkspaceView;
  editors: Editor[];
  pending: boolean;
  onClose: () => void;
  /** Answers whether the save succeeded. */
  onSave: (patch: ProjectPatch) => Promise<boolean>;
}

export function ProjectSettingsDialog({ project, editors, pending, onClose, onSave }: ProjectSettingsDialogProps) {
  const [name, setName] = useState(project.name);
  const [note, setNote] = useState(project.note);
  const [tags, setTags] = useState(project.tags.join(', '));
  const [editorId, setEditorId] = useState(project.editorId ?? '');
  const [ownArguments, setOwnArguments] = useState(project.editorArguments !== null);
  const [argumentText, setArgumentText] = useState((project.editorArguments ?? []).join('\n'));

  const patch: ProjectPatch = {
    name,
    favorite: project.favorite,
    collectionId: project.collectionId,
    tags: tagList(tags),
    note,
    editorId: editorId || null,
    editorArguments: ownArguments ? argumentLines(argumentText) : null,
  };
  const problem = patchProblem(patch);
  // Each error sits under the field it is about: at the foot of a tall form
  // it pushed the field being typed in out of sight at the smallest window.
  const problemAt = problem === NAME_PROBLEM ? 'name' : problem === METADATA_PROBLEM ? 'metadata' : 'arguments';
  const problemLine = <FormError error={problem} testId="project-settings-problem" />;
  const editorKnown = editorId === '' || editors.some((editor) => editor.id === editorId);

  return (
    <Sheet
      open
      title="Project settings"
      description="The project folder and files keep their current names."
      onClose={onClose}
      busy={pending}
      testId="project-settings-dialog"
    >
      <form
        className="project-settings-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (problem) return;
          void onSave(patch).then((saved) => saved && onClose());
        }}
      >
        <label>
          Display name
          <input
            type="text"
            spellCheck={false}
            value={name}
            aria-invalid={problemAt === 'name' || undefined}
            data-testid="project-settings-name"
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        {problemAt === 'name' ? problemLine : null}
        <label>
          Notes
          <textarea rows={4} value={note} data-testid="project-settings-note" onChange={(event) => setNote(event.target.value)} />
        </label>
        <label>
          Tags
          <input type="text" spellCheck={false} value={tags} data-testid="project-settings-tags" onChange={(event) => setTags(event.target.value)} />
          <span className="field-help">Separate tags with commas. Up to 32 tags of 48 characters each.</span>
        </label>
        {problemAt === 'metadata' ? problemLine : null}
        <label>
          Unity editor
          <select value={editorId} data-testid="project-settings-editor" onChange={(event) => setEditorId(event.target.value)}>
            <option value="">The editor that matches the project’s Unity version</option>
            {editorKnown ? null : <option value={editorId}>An editor that is no longer registered</option>}
            {editors.map((editor) => (
              <option key={editor.id} value={editor.id} title={editor.path}>
                Unity {editor.version} ·{' '}
                {shortPath(
                  editor.path,
                  44,
                  editors.filter((other) => other.version === editor.version).map((other) => other.path),
                )}
              </option>
            ))}
          </select>
        </label>
        <label className="check-label">
          <input type="checkbox" checked={ownArguments} data-testid="project-settings-own-arguments" onChange={(event) => setOwnArguments(event.target.checked)} />
          Use launch arguments of its own instead of the defaults in Settings
        </label>
        {ownArguments ? (
          <label>
            Unity launch arguments
            <textarea
              rows={3}
              spellCheck={false}
              value={argumentText}
              data-testid="project-settings-arguments"
              onChange={(event) => setArgumentText(event.target.value)}
            />
            <span className="field-help">One argument per line. Quenlow chooses the project itself.</span>
          </label>
        ) : null}
        {problemAt === 'arguments' ? problemLine : null}
        <div className="form-actions">
          <button type="submit" className="primary" data-testid="project-settings-save" disabled={pending || problem !== ''}>
            Save
          </button>
        </div>
      </form>
    </Sheet>
  );
}
