import { act } from 'react';
import { afterEach, describe, it } from 'vitest';
import { App } from '../src/App';
import type { Repository } from '../src/types/sources';
import { allByTestId, bootstrap, byTestId, click, clickFor, installShell, removeShell, render, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function shelf(ids: string[]) {
  let repositories = ids.map((id) => ({ id, name: id.toUpperCase(), url: `https://${id}.example/index.json`, enabled: true, headers: {}, lastFetchedAt: null }) as Repository);
  let revision = 1;
  const change = (edit: () => void) => {
    edit();
    revision += 1;
    return null;
  };
  return installShell({
    workspace_bootstrap: () => {
      const base = bootstrap(revision);
      return { ...base, library: { ...base.library, repositories } };
    },
    catalog_load: () => ({
      packages: [],
      sources: repositories.map((entry) => ({ id: entry.id, name: entry.name, enabled: entry.enabled, cached: true, lastFetchedAt: null, error: null })),
      warnings: [],
    }),
    source_reorder: (args) => change(() => (repositories = (args.ids as string[]).map((id) => repositories.find((entry) => entry.id === id)!))),
    repository_configure: (args) => change(() => (repositories = repositories.map((entry) => (entry.id === args.id ? { ...entry, enabled: args.enabled as boolean } : entry)))),
    repository_remove: (args) => change(() => (repositories = repositories.filter((entry) => entry.id !== args.id))),
  });
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-source-id="${id}"]`);
const control = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;

async function press(element: HTMLElement) {
  element.focus();
  await click(element);
}

describe('Sources shelf focus', () => {
  it('stays on the control or its row after a move, a switch and a removal', async () => {
    shelf(['a', 'b', 'c']);
    await render(<App />);
    await clickFor(() => byTestId('tab-sources'), () => byTestId('sources-page'), 'the Sources page');
    await waitFor(() => allByTestId('source-row').length === 3, 'three rows');

    await press(control('Move A later'));
    await waitFor(() => allByTestId('source-row')[1]?.dataset.sourceId === 'a', 'A in second place');
    await waitFor(() => document.activeElement === control('Move A later'), 'the focus on "Move A later"');

    // At the end of the shelf its "later" button is disabled: the row keeps the focus.
    await press(control('Move A later'));
    await waitFor(() => allByTestId('source-row')[2]?.dataset.sourceId === 'a', 'A last');
    await waitFor(() => document.activeElement === row('a'), 'the focus on the row of A');

    await press(control('Show A in the catalog'));
    await waitFor(() => !(control('Show A in the catalog') as HTMLInputElement).checked, 'A switched off');
    await waitFor(() => document.activeElement === control('Show A in the catalog'), 'the focus on the switch');

    await press(control('Remove source C'));
    await act(async () => byTestId('source-remove-confirm')!.click());
    await waitFor(() => !row('c'), 'C removed');
    await waitFor(() => document.activeElement === row('a'), 'the focus on the row after C');
  });
});
