// Updates: the release channel and addresses of the page's working copy, and
// the signed update road (check, review, download and verify in Dispatch,
// then open the verified installer). Acts at once, apart from "Save changes".
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { FormError } from '../components/FormError';
import { useAction } from '../hooks/useAction';
import { Icon } from '../Icon';
import type { Operation } from '../types/dispatch';
import type { CheckedRelease, StagedUpdate, UpdateSettings, UpdateStatus } from '../types/updates';

const POLL_MS = 700;
const FEED_PLACEHOLDER = 'https://releases.quenlow.app/stable.quenlowupdate';

export function checkStatusText(status: string): string {
  if (status === 'unconfigured') return 'No release address is configured for this channel.';
  if (status === 'current') return 'No newer signed release is available on this channel.';
  return 'A new signed release is ready to review.';
}

export function releaseLine(release: CheckedRelease): string {
  const date = new Date(release.publishedAt);
  const day = Number.isNaN(date.getTime()) ? release.publishedAt : date.toLocaleDateString();
  return `${day} · ${(release.bytes / 1048576).toFixed(1)} MB · ${release.source}`;
}

export interface UpdatesPanelProps {
  updates: UpdateSettings;
  dirty: boolean;
  onChange: (updates: UpdateSettings) => void;
  refresh: () => Promise<void>;
}

export function UpdatesPanel({ updates, dirty, onChange, refresh }: UpdatesPanelProps) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const { busy: acting, error, setError, run } = useAction();
  // Set once the installer opens: Quenlow closes for setup, so nothing else may start.
  const [closing, setClosing] = useState(false);
  const busy = acting || closing;
  const [message, setMessage] = useState('');
  const [release, setRelease] = useState<CheckedRelease | null>(null);
  const [staged, setStaged] = useState<StagedUpdate | null>(null);
  const [followed, setFollowed] = useState<string | null>(null);
  const [record, setRecord] = useState<Operation | null>(null);
  const alive = useRef(true);
  const statusLoad = useRef(0);
  const releaseRef = useRef<CheckedRelease | null>(null);
  releaseRef.current = release;
  const cardRef = useRef<HTMLDivElement | null>(null);
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadStatus = async () => {
    const load = ++statusLoad.current;
    try {
      const answer = await api.updateStatus();
      if (alive.current && load === statusLoad.current) setStatus(answer);
    } catch (failure) {
      if (alive.current && load === statusLoad.current) setError(errorText(failure));
    }
  };

  // A change of the settings (or of whether they are saved) starts afresh.
  const settingsKey = JSON.stringify(updates);
  useEffect(() => {
    setRelease(null);
    setStaged(null);
    setMessage('');
    void loadStatus();
  }, [settingsKey, dirty]);

  useEffect(() => {
    if (release || staged) cardRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [release, staged]);

  // Following a download: at once, then every 700 ms while it runs.
  useEffect(() => {
    if (!followed) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const list = await api.operations();
        if (stopped || !alive.current) return;
        const found = list.find((entry) => entry.id === followed);
        if (found) {
          setRecord(found);
          if (found.status !== 'running') {
            stopped = true;
            setFollowed(null);
            await finish(found);
            return;
          }
        }
      } catch (failure) {
        if (stopped || !alive.current) return;
        setError(errorText(failure));
      }
      if (!stopped) timer = setTimeout(() => void poll(), POLL_MS);
    };
    void poll();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
    };
  }, [followed]);

  const finish = async (done: Operation) => {
    const held = releaseRef.current;
    if (done.status === 'completed' && held) {
      try {
        const answer = await api.stagedUpdate(held.id);
        if (!alive.current) return;
        setStaged(answer);
        setMessage('The installer and release details are verified.');
      } catch (failure) {
        if (alive.current) setError(errorText(failure));
      }
    } else if (done.status !== 'completed') {
      setError(done.error || 'The update download stopped.');
    }
    try {
      await refreshRef.current();
    } catch {
      // The shell shows its own load failures.
    }
  };

  // One action at a time; each clears both lines first.
  const act = (action: () => Promise<void>) => {
    if (closing) return;
    void run(async () => {
      setMessage('');
      await action();
    });
  };

  const check = () =>
    act(async () => {
      setRelease(null);
      setStaged(null);
      setRecord(null);
      const answer = await api.checkUpdate();
      if (!alive.current) return;
      setRelease(answer.release ?? null);
      setMessage(checkStatusText(answer.status));
      await loadStatus();
    });

  const download = () => {
    if (!release) return;
    act(async () => {
      setRecord(null);
      const id = await api.downloadUpdate(release.id);
      if (alive.current) setFollowed(id);
    });
  };

  const install = () => {
    if (!staged) return;
    act(async () => {
      await api.installUpdate(staged.id);
      if (!alive.current) return;
      setClosing(true);
      setMessage('The signed installer is opening. Quenlow will close and reopen after setup.');
    });
  };

  const cancel = async () => {
    if (!followed) return;
    try {
      await api.cancelOperation(followed);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
  };

  const following = followed !== null;
  const controlsDisabled = busy || following;
  // The last check's error was about the settings it used: a change of them takes it away.
  const edit = (patch: Partial<UpdateSettings>) => {
    setError('');
    onChange({ ...updates, ...patch });
  };

  return (
    <div className="updates-panel" data-testid="updates-panel">
      <div className="section-heading">
        <div>
          <p className="eyebrow">QUENLOW UPDATES</p>
          <h3>Updates</h3>
          <p className="settings-description">
            Choose a release channel and review what’s new. Quenlow verifies signed release details and the installer before opening setup.
          </p>
        </div>
      </div>
      <div className="update-current">
        <span className="brand-glyph" aria-hidden="true">
          q
        </span>
        <div>
          <strong data-testid="update-current-version">Quenlow {status?.currentVersion ?? '…'}</strong>
          <p className="muted">
            {status?.developmentTrust ? 'Development verification key · installer launch disabled' : 'Quenlow release verification'}
          </p>
        </div>
        <button type="button" className="secondary" disabled={busy || dirty || following} data-testid="update-check" onClick={() => void check()}>
          <Icon name="refresh" />
          {busy ? 'Checking…' : 'Check for updates'}
        </button>
      </div>
      <FormError error={error} testId="update-error" />
      {message ? (
        <p className="settings-saved" role="status" data-testid="update-message">
          {message}
        </p>
      ) : null}
      {release ? (
        <div className="update-release" ref={cardRef} data-testid="update-release">
          <p className="eyebrow">{release.channel === 'beta' ? 'EARLY ACCESS' : 'SIGNED RELEASE'}</p>
          <h3>Quenlow {release.version}</h3>
          <p className="muted">{releaseLine(release)}</p>
          <p className="update-notes">{release.notes || 'No additional release notes were provided.'}</p>
          {following ? (
            <div className="update-progress" data-testid="update-progress">
              <p>{record?.message || 'Preparing the update download…'}</p>
              <progress
                aria-label="Update download progress"
                max={record && record.total > 0 ? record.total : undefined}
                value={record && record.total > 0 ? record.completed : undefined}
              />
              <button
                type="button"
                className="text-button"
                disabled={record ? !record.cancellable : false}
                data-testid="update-cancel"
                onClick={() => void cancel()}
              >
                Cancel download
              </button>
            </div>
          ) : null}
          {staged ? (
            <div className="update-staged" data-testid="update-staged">
              <p className="update-verified">
                <Icon name="check" />
                Verified and ready
              </p>
              <p className="field-help">
                {staged.canInstall
                  ? 'Quenlow will close for setup. Wait for active operations in Dispatch to finish first. Your library and workspaces are kept.'
                  : 'This signed installer is staged. Installer launch is disabled in this development environment.'}
              </p>
              <div className="form-actions">
                <button
                  type="button"
                  className="primary"
                  disabled={busy || dirty || !staged.canInstall}
                  data-testid="update-install"
                  onClick={() => void install()}
                >
                  {staged.installation === 'in-place' ? 'Install & reopen Quenlow' : 'Open signed setup'}
                </button>
                <button
                  type="button"
                  className="text-button"
                  onClick={() => api.reveal(staged.path).catch((failure) => alive.current && setError(errorText(failure)))}
                >
                  Show installer
                </button>
              </div>
            </div>
          ) : (
            <div className="form-actions">
              <button type="button" className="primary" disabled={busy || dirty || following} data-testid="update-download" onClick={() => void download()}>
                Download &amp; verify
              </button>
            </div>
          )}
        </div>
      ) : null}
      <div className="update-controls">
        <label className="folder-field">
          <span>Release channel</span>
          <select
            value={updates.channel}
            disabled={controlsDisabled}
            data-testid="update-channel"
            onChange={(event) => edit({ channel: event.target.value as UpdateSettings['channel'] })}
          >
            <option value="stable">Stable · everyday releases</option>
            <option value="beta">Early access · preview releases</option>
          </select>
        </label>
        <label className="check-row">
          <input
            type="checkbox"
            checked={updates.checkOnLaunch}
            disabled={controlsDisabled}
            data-testid="update-check-on-launch"
            onChange={(event) => edit({ checkOnLaunch: event.target.checked })}
          />
          Check when Quenlow opens
        </label>
        <p className="field-help">Startup checks show availability. You choose when to download and install.</p>
        <details className="settings-details">
          <summary>
            Release addresses
            <Icon name="chevron" />
          </summary>
          <div className="settings-details-body">
            <p className="field-help">
              Use the publisher’s Quenlow signed release address for each channel. This build starts without a hosted release address.
            </p>
            <label className="folder-field">
              <span>Stable release address</span>
              <input
                type="text"
                spellCheck={false}
                placeholder={FEED_PLACEHOLDER}
                value={updates.stableFeed}
                disabled={controlsDisabled}
                data-testid="update-stable-feed"
                onChange={(event) => edit({ stableFeed: event.target.value.trim() })}
              />
            </label>
            <label className="folder-field">
              <span>Early-access release address</span>
              <input
                type="text"
                spellCheck={false}
                placeholder={FEED_PLACEHOLDER.replace('stable', 'beta')}
                value={updates.betaFeed}
                disabled={controlsDisabled}
                data-testid="update-beta-feed"
                onChange={(event) => edit({ betaFeed: event.target.value.trim() })}
              />
            </label>
          </div>
        </details>
      </div>
      {dirty ? (
        <p className="field-help" data-testid="update-dirty">
          Save your choices before checking or installing a release.
        </p>
      ) : status && !status.configured ? (
        <p className="field-help" data-testid="update-unconfigured">
          There’s no release address configured for this channel yet. You can use a signed address when one is provided, or install a downloaded
          Quenlow setup file.
        </p>
      ) : null}
    </div>
  );
}
