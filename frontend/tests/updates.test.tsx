import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import type { Operation } from '../src/types/dispatch';
import type { Preferences } from '../src/types/library';
import type { CheckedRelease, StagedUpdate, UpdateStatus } from '../src/types/updates';
import { bootstrap, byTestId, click, clickFor, installShell, preferences, removeShell, render, settle, unmountAll, waitFor, type Handler } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

const status: UpdateStatus = {
  currentVersion: '0.2.0',
  channel: 'stable',
  configured: true,
  canInstall: true,
  developmentTrust: false,
  trustFingerprint: 'a'.repeat(64),
  installation: 'setup',
};

const release: CheckedRelease = {
  id: '2c5e1f7c-5d1a-4a53-9d3c-3f0d9b8f2f10',
  version: '0.2.1',
  channel: 'stable',
  publishedAt: '2026-05-01T12:00:00Z',
  notes: 'First line\nSecond line',
  bytes: 3145728,
  source: 'releases.example',
};

const staged: StagedUpdate = {
  id: release.id,
  version: '0.2.1',
  path: '/data/updates/staged/x/Quenlow_0.2.1_x86_64-setup',
  bytes: 3145728,
  sha256: 'A'.repeat(64),
  canInstall: true,
  installation: 'setup',
};

function operation(status: string, extra: Partial<Operation> = {}): Operation {
  return {
    id: 'op1',
    kind: 'app-update-download',
    projectId: null,
    title: 'Download a signed Quenlow update',
    status,
    phase: status === 'running' ? 'downloading' : 'done',
    completed: 10,
    total: 20,
    bytes: 10,
    message: 'Downloading Quenlow 0.2.1',
    startedAt: '2026-05-01T12:00:00+00:00',
    finishedAt: null,
    cancellable: true,
    resultPath: null,
    error: null,
    recoveryPath: null,
    recoveryResolved: false,
    logPath: null,
    ...extra,
  };
}

function updatesShell(extra: Record<string, Handler>) {
  let saved: Preferences = preferences();
  return installShell({
    workspace_bootstrap: () => ({ ...bootstrap(1), library: { ...bootstrap(1).library, preferences: saved } }),
    preferences_save: (args) => {
      saved = args.preferences as Preferences;
      return null;
    },
    update_status: () => status,
    cache_inventory: () => ({ categories: [], busyReason: null }),
    library_recovery_preview: () => ({ available: false }),
    ...extra,
  });
}

async function openUpdates() {
  await render(<App />);
  await waitFor(() => byTestId('companion-shell'));
  await clickFor(() => byTestId('tab-settings'), () => byTestId('settings-page'), 'the Settings page');
  await clickFor(() => byTestId('settings-section-advanced'), () => byTestId('updates-panel'), 'the Updates panel');
  await waitFor(() => byTestId('update-current-version')?.textContent === 'Quenlow 0.2.0', 'the status');
}

describe('updates panel', () => {
  it('checks, downloads and verifies in Dispatch, then opens the signed setup', async () => {
    let polls = 0;
    const shell = updatesShell({
      update_check: () => ({ status: 'available', currentVersion: '0.2.0', release, developmentTrust: false }),
      update_download: () => 'op1',
      dispatch_list: () => [operation(++polls > 1 ? 'completed' : 'running')],
      update_staged: () => staged,
      update_install: () => null,
    });
    await openUpdates();
    await clickFor(() => byTestId('update-check'), () => byTestId('update-release'), 'the release card');
    const card = byTestId('update-release')!.textContent!;
    expect(card).toContain('SIGNED RELEASE');
    expect(card).toContain('Quenlow 0.2.1');
    expect(card).toContain('3.0 MB · releases.example');
    expect(byTestId('update-message')?.textContent).toBe('A new signed release is ready to review.');

    await clickFor(() => byTestId('update-download'), () => byTestId('update-progress'), 'the progress');
    expect(byTestId('update-progress')?.textContent).toContain('Downloading Quenlow 0.2.1');
    await waitFor(() => byTestId('update-staged'), 'the staged update');
    expect(byTestId('update-message')?.textContent).toBe('The installer and release details are verified.');
    expect(shell.commands('update_staged')).toEqual([{ id: release.id }]);
    expect(byTestId('update-install')?.textContent).toBe('Open signed setup');

    await click(byTestId('update-install'));
    await waitFor(() => byTestId('update-message')?.textContent === 'The signed installer is opening. Quenlow will close and reopen after setup.');
    expect(shell.commands('update_install')).toEqual([{ id: release.id }]);
    expect(byTestId<HTMLButtonElement>('update-install')?.disabled).toBe(true);
  });

  it('shows a failed download and offers it again', async () => {
    updatesShell({
      update_check: () => ({ status: 'available', currentVersion: '0.2.0', release: { ...release, channel: 'beta' }, developmentTrust: false }),
      update_download: () => 'op1',
      dispatch_list: () => [operation('failed', { error: 'The installer does not match the signed release size, hash or file type.' })],
    });
    await openUpdates();
    await clickFor(() => byTestId('update-check'), () => byTestId('update-release'), 'the release card');
    expect(byTestId('update-release')?.textContent).toContain('EARLY ACCESS');
    await click(byTestId('update-download'));
    await waitFor(() => byTestId('update-error')?.textContent === 'The installer does not match the signed release size, hash or file type.');
    expect(byTestId<HTMLButtonElement>('update-download')?.disabled).toBe(false);
  });

  it('an unsaved channel hides the release and asks to save first', async () => {
    updatesShell({
      update_status: () => ({ ...status, configured: false }),
      update_check: () => ({ status: 'unconfigured', currentVersion: '0.2.0', release: null, developmentTrust: false }),
    });
    await openUpdates();
    expect(byTestId('update-unconfigured')).not.toBeNull();
    await click(byTestId('update-check'));
    await waitFor(() => byTestId('update-message')?.textContent === 'No release address is configured for this channel.');

    const select = byTestId<HTMLSelectElement>('update-channel')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')?.set?.call(select, 'beta');
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(byTestId('update-dirty')?.textContent).toBe('Save your choices before checking or installing a release.');
    expect(byTestId<HTMLButtonElement>('update-check')?.disabled).toBe(true);
    expect(byTestId('update-message')).toBeNull();
  });
});
