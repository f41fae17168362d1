import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { bootstrap, byTestId, click, installShell, removeShell, render, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

async function setValue(testId: string, value: string) {
  const input = byTestId<HTMLInputElement>(testId)!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('collections', () => {
  it('renames and recolours one by its id, and removes one only after a confirmation', async () => {
    const collections = [
      { id: 'c1', name: 'Avatars', color: '#AA0000' },
      { id: 'c2', name: 'Worlds', color: '#00aa00' },
    ];
    const shell = installShell({
      workspace_bootstrap: () => {
        const answer = bootstrap(1);
        answer.library.collections = collections;
        return answer;
      },
      collection_save: () => 'c1',
      collection_remove: () => null,
    });
    await render(<App />);
    await click(await waitFor(() => byTestId('open-collections')));
    const entries = await waitFor(() => (document.querySelectorAll('[data-testid="collection-entry"]').length === 2 ? true : null), 'two entries');
    expect(entries).toBe(true);
    expect(byTestId('collection-form')?.textContent).toContain('Collection name');

    await click(document.querySelector<HTMLElement>('[aria-label="Edit Avatars"]'));
    expect(byTestId<HTMLInputElement>('collection-name')!.value).toBe('Avatars');
    expect(byTestId<HTMLInputElement>('collection-color')!.value).toBe('#aa0000');
    expect(byTestId('collection-create')?.textContent).toBe('Save');
    await setValue('collection-name', 'Avatar bases');
    await setValue('collection-color', '#123456');
    await click(byTestId('collection-create'));
    await waitFor(() => shell.commands('collection_save').length === 1, 'the save');
    expect(shell.commands('collection_save')).toEqual([{ id: 'c1', name: 'Avatar bases', color: '#123456' }]);
    await waitFor(() => byTestId('collection-create')?.textContent === 'Create', 'the form to create again');

    await click(document.querySelector<HTMLElement>('[aria-label="Remove Worlds"]'));
    expect(shell.commands('collection_remove')).toEqual([]);
    await click(byTestId('collection-remove-keep'));
    expect(byTestId('collection-remove-confirm')).toBeNull();
    await click(document.querySelector<HTMLElement>('[aria-label="Remove Worlds"]'));
    await click(byTestId('collection-remove-confirm'));
    await waitFor(() => shell.commands('collection_remove').length === 1, 'the removal');
    expect(shell.commands('collection_remove')).toEqual([{ id: 'c2' }]);
  });
});
