// The add-source form's Cancel while a preview is being checked.
import { afterEach, describe, expect, it } from 'vitest';
import { SourceAddForm } from '../src/SourceAddForm';
import { byTestId, click, deferred, installShell, removeShell, render, typeInto, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

describe('source preview cancel', () => {
  it('ends the check it started and leaves the form usable without an error', async () => {
    const pending = deferred<unknown>();
    const busy: boolean[] = [];
    const shell = installShell({
      repository_preview: () => pending.promise,
      repository_preview_cancel: () => {
        pending.reject({ code: 'preview_cancelled', message: 'The check of this source was cancelled.' });
        return null;
      },
    });
    await render(<SourceAddForm onAdded={() => undefined} onBusyChange={(value) => busy.push(value)} />);
    expect(byTestId('source-preview-cancel')).toBeNull();
    await typeInto(byTestId('source-address'), 'http://127.0.0.1:9/index.json');
    await click(byTestId('source-preview'));
    await waitFor(() => byTestId('source-preview-cancel'), 'the Cancel button');
    expect(byTestId('source-preview')?.textContent).toBe('Checking source…');

    await click(byTestId('source-preview-cancel'));
    await waitFor(() => byTestId('source-preview')?.textContent === 'Preview source', 'the form to come back');
    const previewId = shell.commands('repository_preview')[0].previewId;
    expect(typeof previewId).toBe('string');
    expect(shell.commands('repository_preview_cancel')).toEqual([{ previewId }]);
    expect(byTestId('source-preview-cancel')).toBeNull();
    expect(byTestId('source-add-error')).toBeNull();
    expect(busy).toEqual([true, false]);
  });

  it('gives each check its own id', async () => {
    const shell = installShell({
      repository_preview: () => {
        throw { code: 'download_failed', message: 'Could not download from x.example: refused' };
      },
    });
    await render(<SourceAddForm onAdded={() => undefined} />);
    await typeInto(byTestId('source-address'), 'https://x.example/index.json');
    await click(byTestId('source-preview'));
    await waitFor(() => byTestId('source-add-error'), 'the failure');
    await click(byTestId('source-preview'));
    await waitFor(() => shell.commands('repository_preview').length === 2, 'the second check');
    const [first, second] = shell.commands('repository_preview');
    expect(first.previewId).not.toBe(second.previewId);
    expect(byTestId('source-add-error')?.textContent).toBe('Could not download from x.example: refused');
  });

  it('clears the error of the last check once the address changes', async () => {
    installShell({
      repository_preview: () => {
        throw { code: 'download_failed', message: 'Could not download from no-such-host.invalid: not found' };
      },
    });
    await render(<SourceAddForm onAdded={() => undefined} />);
    await typeInto(byTestId('source-address'), 'http://no-such-host.invalid/index.json');
    await click(byTestId('source-preview'));
    await waitFor(() => byTestId('source-add-error'), 'the failure');
    await typeInto(byTestId('source-address'), 'not a url at all');
    expect(byTestId('source-add-error')).toBeNull();
    // Not an address: the attempt goes no further and brings no error back.
    await click(byTestId('source-preview'));
    expect(byTestId('source-add-error')).toBeNull();
  });
});
