// The Unity editor shelf: find installed editors, look in a folder, add an
// executable by hand, forget a registration. One action at a time; each ends
// with the shell's reload.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { Icon } from '../Icon';
import type { Editor, EditorDiscovery } from '../types/editors';
import { plural } from './format';

export function discoveryStatus(discovery: EditorDiscovery): string {
  const head = `${plural(discovery.found.length, 'editor')} found.`;
  if (discovery.warnings.length > 0) return `${head} ${discovery.warnings.join(' ')}`;
  if (discovery.found.length === 0) return `${head} Choose an install folder or add an executable below.`;
  return head;
}

function dialogPath(answer: unknown): string | null {
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer) && typeof answer[0] === 'string') return answer[0];
  return null;
}

export interface EditorShelfProps {
  editors: Editor[];
  refresh: () => Promise<void>;
}

export function EditorShelf({ editors, refresh }: EditorShelfProps) {
  const { busy, error, setError, run } = useAction();
  const [status, setStatus] = useState('');
  const [manualOpen, setManualOpen] = useState(false);
  const [path, setPath] = useState('');
  const [version, setVersion] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // (a) busy, clear lines; (b) run; (c) reload; a failure shows its message.
  const act = (action: () => Promise<string | void>) =>
    run(async () => {
      setStatus('');
      try {
        const message = await action();
        if (message && alive.current) setStatus(message);
      } finally {
        await refresh();
      }
    });

  const chooseExecutable = async () => {
    setError('');
    try {
      const chosen = dialogPath(await api.chooseEditor());
      if (!chosen) return;
      setPath(chosen);
      const inspected = await api.inspectEditor(chosen);
      setVersion(inspected.version ?? '');
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <div className="editor-shelf" data-testid="editor-shelf">
      <div className="integration-actions shelf-tools">
        <button
          type="button"
          className="primary"
          disabled={busy}
          data-testid="find-editors"
          onClick={() => void act(async () => discoveryStatus(await api.discoverEditors([])))}
        >
          <Icon name="search" />
          Find installed editors
        </button>
        <button
          type="button"
          className="secondary"
          disabled={busy}
          data-testid="look-in-folder"
          onClick={() =>
            void act(async () => {
              const folder = dialogPath(await api.chooseFolder());
              if (!folder) return;
              return discoveryStatus(await api.discoverEditors([folder]));
            })
          }
        >
          <Icon name="folder" />
          Look in a folder
        </button>
        <button type="button" className="text-button" disabled={busy} aria-expanded={manualOpen} onClick={() => setManualOpen((open) => !open)}>
          <Icon name="plus" />
          Add manually
        </button>
      </div>
      {busy ? (
        <p className="muted" role="status">
          Detecting Unity installations…
        </p>
      ) : null}
      <FormError error={error} testId="shelf-error" />
      {status ? (
        <p className="field-help" role="status" data-testid="shelf-status">
          {status}
        </p>
      ) : null}
      {editors.length === 0 ? (
        <p className="shelf-empty">No Unity installations found. Find installed editors or add the Unity editor manually.</p>
      ) : (
        <ul className="editor-list">
          {editors.map((editor) => (
            <li key={editor.id} data-testid="editor-row">
              <span className="editor-monogram" aria-hidden="true">
                U
              </span>
              <div className="editor-info">
                <strong>Unity {editor.version}</strong>
                <code>{editor.path}</code>
              </div>
              <button
                type="button"
                className="icon-button"
                aria-label={`Forget Unity ${editor.version}`}
                title="Remove from Quenlow; keep installation"
                disabled={busy}
                onClick={() =>
                  void act(async () => {
                    await api.forgetEditor(editor.id);
                    return 'Removed from Quenlow. The Unity installation was kept.';
                  })
                }
              >
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {manualOpen ? (
        <div className="manual-editor" data-testid="manual-editor">
          <label>
            <span>Editor executable</span>
            <span className="path-input">
              <input
                type="text"
                spellCheck={false}
                placeholder="/home/you/Unity/Hub/Editor/…/Editor/Unity"
                value={path}
                onChange={(event) => {
                  setPath(event.target.value);
                  setError('');
                }}
              />
              <button type="button" className="icon-button" aria-label="Choose editor executable" disabled={busy} onClick={() => void chooseExecutable()}>
                <Icon name="folder" />
              </button>
            </span>
          </label>
          <label>
            <span>Full version</span>
            <input type="text" spellCheck={false} placeholder="2022.3.22f1" value={version}
              onChange={(event) => {
                setVersion(event.target.value);
                setError('');
              }}
            />
          </label>
          <div className="form-actions">
            <button
              type="button"
              className="primary"
              disabled={busy || path === '' || version === ''}
              onClick={() =>
                void act(async () => {
                  await api.registerEditor(path, version);
                  setManualOpen(false);
                  setPath('');
                  setVersion('');
                  return 'Unity installation added.';
                })
              }
            >
              Add editor
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
