// Settings, loaded on first use. Only the library recovery panel acts here so
// far; the other sections say what is not available yet.
import { useState } from 'react';
import { LibraryRecovery } from '../LibraryRecovery';
import type { BootstrapResult, LibraryRestoreResult } from '../types';

export type SettingsSection = 'appearance' | 'editors' | 'folders' | 'integration' | 'advanced';

const SECTIONS: { id: SettingsSection; label: string }[] = [
  { id: 'appearance', label: 'Appearance' },
  { id: 'editors', label: 'Unity' },
  { id: 'folders', label: 'Folders' },
  { id: 'integration', label: 'Browser links' },
  { id: 'advanced', label: 'Advanced' },
];

export interface SettingsProps {
  data: BootstrapResult;
  refresh: () => Promise<void>;
  onLibraryRestored: () => Promise<void>;
  onSnapshotRestored: (result: LibraryRestoreResult) => void;
  initialSection: SettingsSection;
}

function Unavailable({ what }: { what: string }) {
  return <p className="review-note">{what} is not available in this version of Quenlow yet.</p>;
}

export function Settings({ data, onLibraryRestored, onSnapshotRestored, initialSection }: SettingsProps) {
  const [section, setSection] = useState<SettingsSection>(initialSection);
  // Follow a new initial section during render, not in an effect: an effect
  // after the first render could undo a click made in the meantime.
  const [followed, setFollowed] = useState<SettingsSection>(initialSection);
  if (followed !== initialSection) {
    setFollowed(initialSection);
    setSection(initialSection);
  }
  const prefs = data.library.preferences;

  return (
    <section className="simple-settings" data-testid="settings-page">
      <div className="companion-heading">
        <div>
          <p className="eyebrow">MAKE IT YOURS</p>
          <h1>Settings</h1>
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
      <div className="settings-section-panel" data-testid={`settings-panel-${section}`}>
        {section === 'appearance' ? (
          <>
            <h2>Appearance</h2>
            <p className="settings-description">
              Style {prefs.design}, theme {prefs.theme}
              {prefs.compact ? ', compact layout' : ''}
              {prefs.reduceMotion ? ', minimal motion' : ''}.
            </p>
            <Unavailable what="Changing the appearance" />
          </>
        ) : section === 'editors' ? (
          <>
            <h2>Unity installations</h2>
            {data.library.editors.length === 0 ? (
              <p className="shelf-empty">No Unity installations found.</p>
            ) : (
              <ul className="editor-list">
                {data.library.editors.map((editor) => (
                  <li key={editor.id}>
                    <span className="editor-monogram">U</span> Unity {editor.version} <code>{editor.path}</code>
                  </li>
                ))}
              </ul>
            )}
            <Unavailable what="Managing Unity installations" />
          </>
        ) : section === 'folders' ? (
          <>
            <h2>Project and backup folders</h2>
            <dl className="folder-fields">
              <dt>New projects</dt>
              <dd>
                <code>{prefs.projectDirectory}</code>
              </dd>
              <dt>Backups</dt>
              <dd>
                <code>{prefs.backupDirectory}</code>
              </dd>
            </dl>
            <Unavailable what="Changing these folders" />
          </>
        ) : section === 'integration' ? (
          <>
            <h2>Browser links</h2>
            <Unavailable what="Registering Quenlow for links and files" />
          </>
        ) : (
          <>
            <h2>Advanced</h2>
            <p className="field-help">
              Quenlow {data.version} · data folder <code>{data.dataDirectory}</code>
            </p>
            <LibraryRecovery refresh={onLibraryRestored} onRestored={onSnapshotRestored} />
            <Unavailable what="Updates and cache storage" />
          </>
        )}
      </div>
    </section>
  );
}
