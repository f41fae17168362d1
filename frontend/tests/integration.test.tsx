import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import type { IntegrationChoices, IntegrationStatus } from '../src/types/integration';
import { bootstrap, byTestId, click, clickFor, installShell, removeShell, render, unmountAll, waitFor, type Handler } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

const names = ['quenlow', '.quenlowrecipe', '.quenlowsources', 'vcc', '.alcomtemplate', '.alcomrepositories'];

function status(choices: IntegrationChoices, handler = 'Not chosen', available = true): IntegrationStatus {
  const flags = [choices.ownLinks, choices.ownFiles, choices.ownFiles, choices.companionLinks, choices.companionFiles, choices.companionFiles];
  return {
    available,
    executable: '/opt/quenlow/quenlow',
    choices,
    associations: names.map((name, i) => ({ name, offered: flags[i], defaultHandler: handler })),
  };
}

const none: IntegrationChoices = { ownLinks: false, ownFiles: false, companionLinks: false, companionFiles: false };

async function openLinks(handlers: Record<string, Handler>) {
  const shell = installShell({ workspace_bootstrap: () => bootstrap(1), ...handlers });
  await render(<App />);
  await waitFor(() => byTestId('companion-shell'));
  await clickFor(() => byTestId('tab-settings'), () => byTestId('settings-page'), 'the Settings page');
  await clickFor(() => byTestId('settings-section-integration'), () => byTestId('integration-panel'), 'the links panel');
  return shell;
}

const disabled = (id: string) => byTestId<HTMLButtonElement>(id)?.disabled;

describe('browser links panel', () => {
  it('saves changed choices, then allows defaults and refresh', async () => {
    let current = status(none);
    const shell = await openLinks({
      integration_status: () => current,
      integration_configure: (args) => {
        current = status(args.choices as IntegrationChoices, 'Quenlow');
        return current;
      },
      integration_defaults: () => null,
    });
    expect(byTestId('integration-associations')?.textContent).toContain('quenlow:// Not registered Default: Not chosen');
    expect(byTestId('integration-associations')?.textContent).toContain('.alcomtemplate Not registered');
    expect(disabled('integration-save')).toBe(true);
    // Nothing offered yet: no defaults to choose.
    expect(disabled('integration-defaults')).toBe(true);

    await click(byTestId('integration-ownLinks'));
    expect(disabled('integration-save')).toBe(false);
    expect(disabled('integration-refresh')).toBe(true);
    expect(byTestId('integration-panel')?.textContent).toContain('Save your desktop choices before choosing defaults or refreshing.');

    await clickFor(() => byTestId('integration-save'), () => byTestId('integration-message'), 'the saved line');
    expect(shell.commands('integration_configure')).toEqual([{ choices: { ...none, ownLinks: true } }]);
    expect(byTestId('integration-message')?.textContent).toBe('Your desktop choices are saved.');
    expect(byTestId('integration-associations')?.textContent).toContain('quenlow:// Quenlow available Default: Quenlow');
    expect(disabled('integration-defaults')).toBe(false);

    const reads = shell.commands('integration_status').length;
    await clickFor(
      () => byTestId('integration-defaults'),
      () => byTestId('integration-message')?.textContent?.startsWith('Choose Quenlow') && byTestId('integration-message'),
      'the defaults line',
    );
    expect(shell.commands('integration_defaults')).toHaveLength(1);
    expect(shell.commands('integration_status').length).toBe(reads + 1);
  });

  it('shows a failure with Try again, and the removal message', async () => {
    let fail = true;
    await openLinks({
      integration_status: () => {
        if (fail) throw { code: 'windows_registration', message: 'The desktop could not update Quenlow’s registration: denied' };
        return status({ ...none, ownLinks: true });
      },
      integration_remove: () => status(none),
    });
    const alert = await waitFor(() => byTestId('integration-error'), 'the alert');
    expect(alert.textContent).toContain('denied');
    fail = false;
    await clickFor(() => alert.querySelector('button'), () => byTestId('integration-ownLinks'), 'the choices');
    expect(byTestId('integration-error')).toBeNull();
    await clickFor(() => byTestId('integration-remove'), () => byTestId('integration-message'), 'the removal line');
    expect(byTestId('integration-message')?.textContent).toBe('Quenlow’s file and link registrations have been removed.');
    expect(byTestId<HTMLInputElement>('integration-ownLinks')?.checked).toBe(false);
  });

  it('shows only the edition line when registration is not available', async () => {
    await openLinks({ integration_status: () => status(none, 'Not chosen', false) });
    await waitFor(() => byTestId('integration-unavailable'), 'the edition line');
    expect(byTestId('integration-ownLinks')).toBeNull();
    expect(byTestId('integration-save')).toBeNull();
  });
});
