// "New project": a type, a name, a folder and a Unity installation, then the
// packages the creation will install, then the creation itself in Dispatch.
// While it is open it makes sure the two default package sources are there.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { api, dialogPaths, errorText } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { Icon, Spinner } from '../Icon';
import { Sheet } from '../Sheet';
import { rememberOperationLabel } from '../operationLabels';
import type { BootstrapResult } from '../types/library';
import type { CreationPreview } from '../types/recipes';

export type ProjectType = 'avatar' | 'world' | 'blank';

export const VRCHAT_UNITY = '2022.3.22f1';

export const PROJECT_TYPES: { type: ProjectType; name: string; description: string; icon: string }[] = [
  { type: 'avatar', name: 'Avatar', description: 'VRChat Avatar SDK', icon: 'heart' },
  { type: 'world', name: 'World', description: 'VRChat Worlds SDK', icon: 'grid' },
  { type: 'blank', name: 'Unity', description: 'No VRChat SDK', icon: 'unity' },
];

/** A folder name that also works on Windows, so the project can move there (reserved device names pass). */
export function projectNameValid(name: string): boolean {
  if (name.trim() === '') return false;
  // eslint-disable-next-line no-control-regex
  if (/[\\/:*?"<>|\u0000-\u001f]/.test(name)) return false;
  if (name.endsWith('.') || name.endsWith(' ')) return false;
  return name !== '.' && name !== '..';
}

/** The folder with one trailing separator dropped, then the name. */
export function creationDestination(folder: string, name: string): string {
  const trimmed = folder.endsWith('\\') || folder.endsWith('/') ? folder.slice(0, -1) : folder;
  return trimmed + (folder.includes('\\') ? '\\' : '/') + name;
}

export interface NewProjectDialogProps {
  data: BootstrapResult;
  onClose: () => void;
  onCreated: () => void;
  onSettings: () => void;
}

export function NewProjectDialog({ data, onClose, onCreated, onSettings }: NewProjectDialogProps) {
  const editors = data.library.editors;
  const [type, setType] = useState<ProjectType>('avatar');
  const [name, setName] = useState('New Avatar');
  const [folder, setFolder] = useState(data.library.preferences?.projectDirectory ?? '');
  const [editor, setEditor] = useState(() => editors.find((entry) => entry.version === VRCHAT_UNITY)?.id ?? '');
  const [preview, setPreview] = useState<CreationPreview | null>(null);
  const [sourcesLoading, setSourcesLoading] = useState(true);
  // What loading the default sources found: it stays while the form changes.
  const [sourcesProblem, setSourcesProblem] = useState('');
  // Busy around each call, its failure shown as the error line.
  const { busy, error, setError, run: running } = useAction();
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    api.syncDefaultSources().then(
      (result) => {
        if (!open.current) return;
        setSourcesLoading(false);
        if (result.warnings.length > 0) setSourcesProblem(result.warnings.join('\n'));
      },
      (failure) => {
        if (!open.current) return;
        setSourcesLoading(false);
        setSourcesProblem(errorText(failure));
      },
    );
    return () => {
      open.current = false;
    };
  }, []);

  const recipeId = `builtin:${type}`;
  const destination = creationDestination(folder, name);
  const nameValid = projectNameValid(name);
  const vrchat = type !== 'blank';
  const submitDisabled = busy || sourcesLoading || editor === '' || !nameValid || folder === '';

  // The error of the last attempt goes once what it was about changes.
  const changed = () => setError('');
  const chooseType = (next: ProjectType) => {
    setType(next);
    setPreview(null);
    changed();
    if (name.startsWith('New ')) setName(`New ${PROJECT_TYPES.find((entry) => entry.type === next)!.name}`);
  };
  const chooseFolder = () =>
    running(async () => {
      const [chosen] = dialogPaths(await api.chooseFolder());
      if (chosen && open.current) setFolder(chosen);
    });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (submitDisabled) return;
    const held = preview;
    void running(async () => {
      if (!held) {
        const answer = await api.previewCreation(recipeId, editor);
        if (open.current) setPreview(answer);
        return;
      }
      rememberOperationLabel(await api.createWorkspace(recipeId, editor, destination, held.fingerprint), name);
      if (open.current) onCreated();
    });
  };

  return (
    <Sheet
      open
      title="New project"
      description="Choose a project type, name and Unity installation."
      onClose={onClose}
      busy={busy}
      testId="new-project-dialog"
    >
      <form onSubmit={submit} className="new-project-form">
        <div className="project-type-picker" role="group" aria-label="Project type">
          {PROJECT_TYPES.map((entry) => (
            <button
              key={entry.type}
              type="button"
              className={entry.type === type ? 'selected' : undefined}
              aria-pressed={entry.type === type}
              disabled={busy}
              data-testid={`project-type-${entry.type}`}
              onClick={() => chooseType(entry.type)}
            >
              <Icon name={entry.icon} size={22} />
              <strong>{entry.name}</strong>
              <small>{entry.description}</small>
              {entry.type === type ? <Icon name="check" className="type-check" /> : null}
            </button>
          ))}
        </div>

        <label className="folder-field">
          <span>Project name</span>
          <input
            type="text"
            maxLength={100}
            spellCheck={false}
            value={name}
            disabled={busy}
            data-testid="new-project-name"
            onChange={(event) => {
              setName(event.target.value);
              changed();
            }}
          />
          {nameValid ? null : <span className="form-error">{'Enter a folder name without \\ / : * ? " < > | or a trailing dot or space, so the project also opens on Windows.'}</span>}
        </label>

        <label className="folder-field">
          <span>Save in</span>
          <span className="path-input">
            <input
              type="text"
              spellCheck={false}
              value={folder}
              disabled={busy}
              data-testid="new-project-folder"
              onChange={(event) => {
                setFolder(event.target.value);
                changed();
              }}
            />
            <button
              type="button"
              className="icon-button"
              aria-label="Choose project location"
              title="Choose project location"
              disabled={busy}
              onClick={() => void chooseFolder()}
            >
              <Icon name="folder" />
            </button>
          </span>
        </label>

        <label className="folder-field">
          <span>Unity version</span>
          <select
            value={editor}
            disabled={busy}
            data-testid="new-project-editor"
            onChange={(event) => {
              setEditor(event.target.value);
              setPreview(null);
              changed();
            }}
          >
            <option value="">Select Unity</option>
            {editors.map((entry) => {
              const matches = entry.version === VRCHAT_UNITY;
              return (
                <option key={entry.id} value={entry.id} disabled={vrchat && !matches}>
                  {vrchat && matches ? `${entry.version} · VRChat recommended` : entry.version}
                </option>
              );
            })}
          </select>
          {editor === '' ? (
            <span className="field-help">
              {vrchat ? `VRChat requires Unity ${VRCHAT_UNITY}.` : 'Add a Unity installation to continue.'}{' '}
              <button type="button" className="text-button" onClick={onSettings}>
                Unity settings
              </button>
            </span>
          ) : null}
        </label>

        {sourcesLoading ? (
          <p className="field-help" role="status" data-testid="new-project-sources">
            <Spinner /> Loading official package sources…
          </p>
        ) : null}
        <FormError error={error || sourcesProblem} testId="new-project-error" />

        {preview ? (
          <div className="creation-package-list" data-testid="creation-package-list">
            <h3>Included packages</h3>
            {preview.changes.length === 0 ? (
              <p className="muted">Empty Unity project. No VRChat SDK.</p>
            ) : (
              <ul>
                {preview.changes.map((change) => (
                  <li key={change.id}>
                    <Icon name="check" />
                    <span>
                      {change.name} <small>{change.sourceName}</small>
                    </span>
                    <span>{change.to}</span>
                  </li>
                ))}
              </ul>
            )}
            {preview.warnings.map((warning) => (
              <p key={warning} className="field-help">
                {warning}
              </p>
            ))}
          </div>
        ) : null}

        <p className="creation-location" data-testid="creation-location">
          <Icon name="folder" /> {destination}
        </p>

        <div className="form-actions">
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={submitDisabled} data-testid="new-project-submit">
            {busy ? (
              <>
                <Spinner /> Preparing…
              </>
            ) : preview ? (
              'Create project'
            ) : (
              'Continue'
            )}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
