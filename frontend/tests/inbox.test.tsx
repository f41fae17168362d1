import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { usablePanel } from '../src/InboxItemDialog';
import type { Incoming } from '../src/types/inbox';
import { bootstrap, byTestId, click, clickFor, installShell, removeShell, render, settle, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
});

function item(id: string, kind: string, data: unknown, error: string | null = null): Incoming {
  return { id, receivedAt: '2024-05-01T10:00:00+00:00', kind, label: `Item ${id}`, data, error };
}

const BROKEN_LINK = item('i1', 'error', {}, 'The repository link has no listing URL.');

/** A library whose inbox shrinks as items are dismissed. */
function inboxShell(items: Incoming[], dismiss?: (id: string) => void) {
  let inbox = [...items];
  let revision = 1;
  return installShell({
    workspace_bootstrap: () => bootstrap(revision, { incoming: inbox }),
    incoming_dismiss: (args) => {
      dismiss?.(args.id as string);
      inbox = inbox.filter((entry) => entry.id !== args.id);
      revision += 1;
      return null;
    },
  });
}

describe('inbox dialog', () => {
  it('opens at start, dismisses items one by one and closes when empty', async () => {
    const shell = inboxShell([BROKEN_LINK, item('i2', 'recipe', { name: 'no path' })]);
    await render(<App />);
    const dialog = await waitFor(() => byTestId('inbox-dialog'), 'the inbox dialog');
    expect(dialog.textContent).toContain('Import companion file?');
    expect(dialog.textContent).toContain('2 items waiting. Review the source before adding it to Quenlow.');
    expect(byTestId('inbox-item-error')?.textContent).toBe('The repository link has no listing URL.');
    expect(byTestId('inbox-badge')?.getAttribute('aria-label')).toBe('Review source links, 2 pending');

    await click(byTestId('inbox-dismiss'));
    expect(shell.commands('incoming_dismiss')).toEqual([{ id: 'i1' }]);
    await waitFor(() => byTestId('inbox-item-label')?.textContent === 'Item i2');
    expect(byTestId('inbox-dialog')?.textContent).toContain('1 item waiting. Review the source before adding it to Quenlow.');
    expect(byTestId('inbox-item-error')?.textContent).toBe(
      'This inbox item could not be read. You can dismiss it and open the original file again.',
    );

    await click(byTestId('inbox-dismiss'));
    await waitFor(() => !byTestId('inbox-dialog'), 'the dialog to close');
    expect(byTestId('inbox-badge')).toBeNull();
  });

  it('keeps the item and shows why when dismissing fails', async () => {
    const shell = inboxShell([BROKEN_LINK]);
    shell.handlers.incoming_dismiss = () => {
      throw { code: 'library_busy', message: 'The library is busy. Try again.' };
    };
    await render(<App />);
    await clickFor(() => byTestId('inbox-dismiss'), () => byTestId('inbox-dismiss-error'), 'the refusal');
    expect(byTestId('inbox-dismiss-error')?.textContent).toBe('The library is busy. Try again.');
    expect(byTestId('inbox-item-label')?.textContent).toBe('Item i1');
  });

  it('hides on "Review later" and opens again from the badge or an incoming event', async () => {
    const shell = inboxShell([item('s1', 'source', { url: 'https://example.invalid/index.json', headers: {}, name: 'x', enabled: true })]);
    await render(<App />);
    const dialog = await waitFor(() => byTestId('inbox-dialog'));
    expect(dialog.textContent).toContain('Add package source?');
    expect(byTestId<HTMLInputElement>('source-address')?.value).toBe('https://example.invalid/index.json');

    await click(byTestId('inbox-later'));
    expect(byTestId('inbox-dialog')).toBeNull();
    await click(byTestId('inbox-badge'));
    expect(byTestId('inbox-dialog')).not.toBeNull();

    await click(byTestId('sheet-close'));
    expect(byTestId('inbox-dialog')).toBeNull();
    const loads = shell.commands('workspace_bootstrap').length;
    await act(async () => shell.emit('quenlow:incoming'));
    await settle();
    expect(byTestId('inbox-dialog')).not.toBeNull();
    expect(shell.commands('workspace_bootstrap').length).toBe(loads + 1);
  });
});

describe('source-list item', () => {
  const list = [
    { url: 'https://a.example/index.json', name: 'Alpha', headers: { Authorization: 'x' }, enabled: true },
    { url: 'https://b.example/index.json', name: null, headers: {}, enabled: false },
    { url: 'https://c.example/index.json', name: null, headers: {}, enabled: true },
  ];
  const preview = (url: string) => ({ name: url.startsWith('https://b') ? 'Beta' : '', feedId: '', source: url, packageCount: 2, versionCount: 3, digest: `d-${url[8]}`, insecure: false });

  it('checks and adds the chosen sources one at a time, keeping failures on their rows', async () => {
    const shell = inboxShell([item('l1', 'sources', { path: '/tmp/shared.quenlowsources' })]);
    shell.handlers.source_list_preview = () => list;
    shell.handlers.repository_preview = (args) => {
      if ((args.source as string).startsWith('https://c')) throw { code: 'repository_fetch', message: 'Could not download from c.example.' };
      return preview(args.source as string);
    };
    shell.handlers.source_add = () => 'new-id';
    await render(<App />);
    await waitFor(() => allRows().length === 3, 'three rows');
    expect(byTestId('source-list-summary')?.textContent).toBe('3 sources · 0 added');
    const rows = allRows();
    expect(rows[0].textContent).toContain('Alpha');
    expect(rows[0].textContent).toContain('1 request header · Visible in catalog');
    expect(rows[1].textContent).toContain('Repository');
    expect(rows[1].textContent).toContain('0 request headers · Hidden until enabled');
    expect(byTestId<HTMLButtonElement>('source-list-add')?.disabled).toBe(true);

    await click(byTestId('source-list-check'));
    await waitFor(() => byTestId<HTMLButtonElement>('source-list-add')?.textContent === 'Add 2 checked sources', 'two checked');
    expect(shell.commands('repository_preview')).toEqual(list.map((entry) => ({ source: entry.url, headers: entry.headers })));
    expect(allRows()[1].textContent).toContain('Beta');
    expect(allRows()[2].textContent).toContain('Could not download from c.example.');

    // Unticking a checked row keeps it out of the add run.
    await click(allRows()[1].querySelector('input'));
    await click(byTestId('source-list-add'));
    await waitFor(() => byTestId('source-list-summary')?.textContent === '3 sources · 1 added', 'one added');
    expect(shell.commands('source_add')).toEqual([{ source: list[0], digest: 'd-a' }]);
    expect(allRows()[0].querySelector<HTMLInputElement>('input')?.disabled).toBe(true);

    await click(byTestId('source-list-finish'));
    expect(shell.commands('incoming_dismiss')).toEqual([{ id: 'l1' }]);
    await waitFor(() => !byTestId('inbox-dialog'), 'the dialog to close');
  });

  it('stops after the source in hand and shows a list that cannot be read', async () => {
    const shell = inboxShell([item('l1', 'sources', { path: '/tmp/a.json' }), item('l2', 'sources', { path: '/tmp/bad.json' })]);
    shell.handlers.source_list_preview = (args) => {
      if (args.path === '/tmp/bad.json') throw { code: 'source_list_entry', message: 'Line 3: This is not a complete repository link.' };
      return list.slice(0, 2);
    };
    const first = { resolve: (_: unknown) => {} };
    shell.handlers.repository_preview = (args) =>
      args.source === list[0].url ? new Promise((resolve) => (first.resolve = resolve)) : preview(args.source as string);
    await render(<App />);
    await waitFor(() => allRows().length === 2, 'two rows');
    await click(byTestId('source-list-check'));
    await click(byTestId('source-list-stop'));
    expect(byTestId<HTMLButtonElement>('inbox-dismiss')?.disabled).toBe(true);
    await act(async () => first.resolve(preview(list[0].url)));
    await waitFor(() => byTestId('source-list-check'), 'the run to end');
    expect(shell.commands('repository_preview').length).toBe(1);

    await click(byTestId('inbox-dismiss'));
    await waitFor(() => byTestId('source-list-error')?.textContent === 'Line 3: This is not a complete repository link.', 'the failure');
    expect(allRows().length).toBe(0);
  });
});

function allRows() {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-testid="source-list-row"]'));
}

describe('usablePanel', () => {
  it.each([
    ['source with string headers', item('a', 'source', { url: 'u', headers: { Authorization: 'x' } }), 'source'],
    ['source with a numeric header', item('a', 'source', { url: 'u', headers: { 'X-Token': 5 } }), null],
    ['source without headers', item('a', 'source', { url: 'u' }), null],
    ['recipe with a path', item('a', 'recipe', { path: '/r.quenlowrecipe' }), 'recipe'],
    ['sources with a path', item('a', 'sources', { path: '/s.quenlowsources' }), 'sources'],
    ['recipe whose data is not an object', item('a', 'recipe', '/r.quenlowrecipe'), null],
    ['error item', item('a', 'error', {}, 'bad'), null],
  ])('%s', (_, entry, kind) => {
    expect(usablePanel(entry)?.kind ?? null).toBe(kind);
  });
});
