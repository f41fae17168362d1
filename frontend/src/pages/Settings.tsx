// Settings, loaded on first use. The preferences are edited as one working
// copy that the shell previews at once and that "Save changes" writes; the
// panels (Unity editors, cache storage, library recovery) act at once.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { api, errorText } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { LibraryRecovery } from '../LibraryRecovery';
import { Icon } from '../Icon';
import { CacheStoragePanel } from '../settings/CacheStoragePanel';
import { EditorShelf } from '../settings/EditorShelf';
import { IntegrationPanel } from '../settings/IntegrationPanel';
import { UpdatesPanel } from '../settings/UpdatesPanel';
import { argumentLines } from '../settings/format';
import type { BootstrapResult, Design, LibraryRestoreResult, Preferences, Theme } from '../types/library';

export type SettingsSection = 'appearance' | 'editors' | 'folders' | 'integration' | 'advanced';

const SECTIONS: { id: SettingsSection; label: string }[] = [
  { id: 'appearance', label: 'Appearance' },
  { id: 'editors', label: 'Unity' },
  { id: 'folders', label: 'Folders' },
  { id: 'integration', label: 'Browser links' },
  { id: 'advanced', label: 'Advanced' },
];

export const DESIGN_OPTIONS: { design: Design; line: string; swatch: string }[] = [
  { design: 'Orbit', line: 'Illustrated library · soft sidebar', swatch: '#b39aff' },
  { design: 'Studio', line: 'Editorial feature · serif headings', swatch: '#b4c58a' },
  { design: 'Relay', line: 'Dense rows · project inspector', swatch: '#63d0db' },
  { design: 'Mosaic', line: 'Grouped board · tactile cards', swatch: '#edab85' },
  { design: 'Focus', line: 'Cinematic project · floating dock', swatch: '#a9bfff' },
];

const CORNERS: { value: number; label: string }[] = [
  { value: 0, label: 'Square' },
  { value: 8, label: 'Slightly rounded' },
  { value: 16, label: 'Rounded' },
  { value: 24, label: 'Extra rounded' },
];

const DEFAULT_ACCENT_WELL = '#c0e68b';

export interface SettingsProps {
  data: BootstrapResult;
  refresh: () => Promise<void>;
  onLibraryRestored: () => Promise<void>;
  onSnapshotRestored?: (result: LibraryRestoreResult) => void;
  /** The preferences to show across the window: the working copy, or null for the saved ones. */
  onPreview?: (preferences: Preferences | null) => void;
  initialSection: SettingsSection;
}

function copyOf(preferences: Preferences): Preferences {
  return JSON.parse(JSON.stringify(preferences)) as Preferences;
}

function Disclosure({ summary, children, testId }: { summary: string; children: ReactNode; testId?: string }) {
  return (
    <details className="settings-details" data-testid={testId}>
      <summary>
        {summary}
        <Icon name="chevron" />
      </summary>
      <div className="settings-details-body">{children}</div>
    </details>
  );
}

export function Settings({ data, refresh, onLibraryRestored, onSnapshotRestored, onPreview, initialSection }: SettingsProps) {
  const [section, setSection] = useState<SettingsSection>(initialSection);
  // Follow a new initial section during render, not in an effect: an effect
  // after the first render could undo a click made in the meantime.
  const [followed, setFollowed] = useState<SettingsSection>(initialSection);
  if (followed !== initialSection) {
    setFollowed(initialSection);
    setSection(initialSection);
  }
  const saved = data.library.preferences;
  const [working, setWorking] = useState<Preferences>(() => copyOf(saved));
  const { busy: saving, error, setError, run } = useAction();
  const [savedText, setSavedText] = useState('');
  const [folderError, setFolderError] = useState('');
  const dirty = JSON.stringify(working) !== JSON.stringify(saved);

  const previewRef = useRef(onPreview);
  previewRef.current = onPreview;
  useEffect(() => {
    previewRef.current?.(working);
  }, [working]);
  useEffect(() => () => previewRef.current?.(null), []);

  const edit = (patch: Partial<Preferences>) => setWorking((current) => ({ ...current, ...patch }));

  const save = () =>
    run(async () => {
      await api.preferences(working);
      await refresh();
      setSavedText('Settings saved.');
    });

  const licenses = async () => {
    try {
      const folder = await api.noticesDirectory();
      await api.reveal(folder);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  let panel: ReactNode;
  if (section === 'appearance') {
    panel = <AppearanceSection working={working} edit={edit} />;
  } else if (section === 'editors') {
    panel = (
      <>
        <h2>Unity installations</h2>
        <p className="settings-description">Quenlow opens the Unity editor directly. VRChat currently uses Unity 2022.3.22f1.</p>
        <EditorShelf editors={data.library.editors} refresh={refresh} />
        <Disclosure summary="Default launch arguments">
          <LaunchArguments value={working.defaultEditorArguments} onChange={(list) => edit({ defaultEditorArguments: list })} />
        </Disclosure>
      </>
    );
  } else if (section === 'folders') {
    panel = (
      <>
        <h2>Project and backup folders</h2>
        <div className="folder-fields">
          <FolderField
            label="New projects"
            help="Default location for new projects."
            value={working.projectDirectory}
            onChange={(value) => edit({ projectDirectory: value })}
            onError={setFolderError}
          />
          <FolderField
            label="Backups"
            help="Default location for project backups and copies."
            value={working.backupDirectory}
            onChange={(value) => edit({ backupDirectory: value })}
            onError={setFolderError}
          />
        </div>
        {folderError ? (
          <p className="form-error" role="alert">
            {folderError}
          </p>
        ) : null}
      </>
    );
  } else if (section === 'integration') {
    panel = (
      <>
        <h2>Browser links</h2>
        <p className="settings-description">
          Register Quenlow with your desktop, then choose it for vcc:// links in your default applications. Opening a source link asks before adding it.
        </p>
        <IntegrationPanel />
      </>
    );
  } else {
    panel = (
      <>
        <h2>Advanced</h2>
        <label className="check-row">
          <input type="checkbox" checked={working.allowPrerelease} onChange={(event) => edit({ allowPrerelease: event.target.checked })} />
          Show prerelease package versions
        </label>
        <Disclosure summary="Updates" testId="settings-updates">
          <UpdatesPanel updates={working.updates} dirty={dirty} onChange={(updates) => edit({ updates })} refresh={refresh} />
        </Disclosure>
        <Disclosure summary="Cache storage" testId="settings-cache">
          <CacheStoragePanel />
        </Disclosure>
        <Disclosure summary="Library recovery" testId="settings-recovery">
          <LibraryRecovery refresh={onLibraryRestored} onRestored={onSnapshotRestored} />
        </Disclosure>
        <Disclosure summary="About Quenlow">
          <div className="about-quenlow">
            <strong>Quenlow {data.version}</strong>
            <p className="muted">Independent Unity and VRChat project manager.</p>
            <code>{data.dataDirectory}</code>
            <button type="button" className="text-button" data-testid="dependency-licenses" onClick={() => void licenses()}>
              Dependency licenses
            </button>
          </div>
        </Disclosure>
      </>
    );
  }

  return (
    <section className="simple-settings" data-testid="settings-page">
      <div className="companion-heading">
        <div>
          <p className="eyebrow">MAKE IT YOURS</p>
          <h1>Settings</h1>
        </div>
        <div className="heading-actions">
          <button type="button" className="primary" disabled={saving || !dirty} data-testid="settings-save" onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save changes'}
          </button>
        </div>
      </div>
      <div className="settings-category-switch" role="tablist" aria-label="Settings sections">
        {SECTIONS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={section === entry.id}
            className={section === entry.id ? 'active' : undefined}
            data-testid={`settings-section-${entry.id}`}
            onClick={() => setSection(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <FormError error={error} testId="settings-error" />
      {savedText ? (
        <p className="settings-saved" role="status" data-testid="settings-saved">
          {savedText}
        </p>
      ) : null}
      <div className="settings-section-panel" data-testid={`settings-panel-${section}`} key={section}>
        {panel}
      </div>
      {dirty ? (
        <div className="settings-unsaved" data-testid="settings-unsaved">
          <span>Previewing unsaved changes.</span>
          <button type="button" className="text-button" disabled={saving} data-testid="settings-reset" onClick={() => setWorking(copyOf(saved))}>
            Reset
          </button>
        </div>
      ) : null}
    </section>
  );
}

function AppearanceSection({ working, edit }: { working: Preferences; edit: (patch: Partial<Preferences>) => void }) {
  const accent = working.accentColor;
  const radius = working.cornerRadius ?? 16;
  return (
    <div className="personalization">
      <h2>Appearance</h2>
      <p className="settings-description">Choose a style, theme, density and animation preference. Changes preview immediately.</p>
      <div className="design-options" role="group" aria-label="Interface style">
        {DESIGN_OPTIONS.map((option) => {
          const chosen = working.design === option.design;
          return (
            <button
              key={option.design}
              type="button"
              className={chosen ? 'design-option chosen' : 'design-option'}
              aria-pressed={chosen}
              data-testid={`design-${option.design}`}
              onClick={() => edit({ design: option.design })}
            >
              <span className={`design-mini mini-${option.design.toLowerCase()}`} style={{ '--mini-color': option.swatch } as CSSProperties} aria-hidden="true">
                <i />
                <i />
                <i />
                <i />
                <i />
                <i />
              </span>
              <span className="design-name">
                {option.design}
                {chosen ? <Icon name="check" size={14} /> : null}
              </span>
              <span className="design-line">{option.line}</span>
            </button>
          );
        })}
      </div>
      <div className="appearance-controls">
        <label>
          <span>Theme</span>
          <select value={working.theme} data-testid="theme-select" onChange={(event) => edit({ theme: event.target.value as Theme })}>
            <option value="system">Follow system</option>
            <option value="light">Light</option>
            <option value="dark">Dark</option>
          </select>
        </label>
        <div className="appearance-checks">
          <label className="check-row">
            <input type="checkbox" checked={working.reduceMotion} data-testid="motion-check" onChange={(event) => edit({ reduceMotion: event.target.checked })} />
            Keep motion minimal
          </label>
          <label className="check-row">
            <input type="checkbox" checked={working.compact} data-testid="compact-check" onChange={(event) => edit({ compact: event.target.checked })} />
            Compact layout
          </label>
        </div>
      </div>
      <div className="appearance-extra">
        <div className="accent-picker">
          <span className="field-label">Accent color</span>
          <div className="accent-row">
            <input
              type="color"
              aria-label="Custom accent color"
              data-testid="accent-input"
              value={accent || DEFAULT_ACCENT_WELL}
              onChange={(event) => edit({ accentColor: event.target.value.toLowerCase() })}
            />
            {accent ? <code>{accent}</code> : <span className="muted">Style default</span>}
            <button type="button" className="text-button" data-testid="accent-reset" onClick={() => edit({ accentColor: '' })}>
              Reset
            </button>
          </div>
        </div>
        <label>
          <span>Card corners</span>
          <select value={radius} data-testid="corners-select" onChange={(event) => edit({ cornerRadius: Number(event.target.value) })}>
            {CORNERS.map((corner) => (
              <option key={corner.value} value={corner.value}>
                {corner.label}
              </option>
            ))}
          </select>
        </label>
      </div>
    </div>
  );
}

function LaunchArguments({ value, onChange }: { value: string[]; onChange: (list: string[]) => void }) {
  // The text keeps what the user types (a trailing new line included); the
  // stored list never holds empty entries.
  const [text, setText] = useState(value.join('\n'));
  if (JSON.stringify(argumentLines(text)) !== JSON.stringify(value)) setText(value.join('\n'));
  return (
    <label className="launch-arguments">
      <span className="field-help">One argument per line</span>
      <textarea
        rows={4}
        spellCheck={false}
        aria-label="One argument per line"
        data-testid="launch-arguments"
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          onChange(argumentLines(event.target.value));
        }}
      />
    </label>
  );
}

function FolderField(props: { label: string; help: string; value: string; onChange: (value: string) => void; onError: (text: string) => void }) {
  const choose = async () => {
    props.onError('');
    try {
      const chosen = await api.chooseFolder();
      const folder = typeof chosen === 'string' ? chosen : Array.isArray(chosen) ? chosen[0] : null;
      if (folder) props.onChange(folder);
    } catch (failure) {
      props.onError(errorText(failure));
    }
  };
  return (
    <label className="folder-field">
      <span>{props.label}</span>
      <span className="path-input">
        <input type="text" spellCheck={false} value={props.value} onChange={(event) => props.onChange(event.target.value)} />
        <button type="button" className="icon-button" aria-label={`Choose ${props.label.toLowerCase()} folder`} onClick={() => void choose()}>
          <Icon name="folder" />
        </button>
      </span>
      <span className="field-help">{props.help}</span>
    </label>
  );
}
