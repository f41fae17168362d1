import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isErrorLine, LogsView, type LogFile, type LogText } from '../src/Logs';
import { byTestId, installShell, removeShell, render, settle, unmountAll, waitFor } from './support';

beforeEach(() => {
  // Only the re-read timer is driven by hand; everything else runs normally.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(async () => {
  await unmountAll();
  removeShell();
  vi.useRealTimers();
});

const file = (name: string, bytes = 2048): LogFile => ({
  name,
  path: `/data/editor-logs/${name}`,
  bytes,
  modifiedAt: '2024-05-01T10:00:00+00:00',
});
const text = (body: string, overrides: Partial<LogText> = {}): LogText => ({
  path: '/data/editor-logs/x.log',
  text: body,
  truncated: false,
  ready: true,
  ...overrides,
});

const rows = () => [...(byTestId('log-output')?.querySelectorAll('li') ?? [])];
const tools = () => byTestId('log-tools')?.textContent ?? '';
const choice = () => byTestId<HTMLSelectElement>('log-choice')!;

async function choose(value: string) {
  await act(async () => {
    choice().value = value;
    choice().dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

async function search(value: string) {
  const input = byTestId<HTMLInputElement>('log-search')!;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

describe('Logs view', () => {
  it('shows the empty state and reads nothing without logs or a start path', async () => {
    const shell = installShell({ diagnostics_logs: () => [] });
    await render(<LogsView initialPath={null} onClose={() => {}} />);
    await waitFor(() => byTestId('logs-empty'));
    expect(byTestId('logs-empty')?.textContent).toContain('No Unity logs yet.');
    expect(shell.commands('diagnostics_read')).toHaveLength(0);
    expect(byTestId('log-search')).toBeNull();
  });

  it('opens the newest log, numbers its lines, filters them and marks error lines', async () => {
    const shell = installShell({
      diagnostics_logs: () => [file('new.log', 1536), file('old.log')],
      diagnostics_read: () => text('Starting\nBuild failed.\nErrors listed: none\nNullReferenceException thrown\n'),
    });
    await render(<LogsView initialPath={null} onClose={() => {}} />);
    await waitFor(() => rows().length > 0);
    expect(shell.commands('diagnostics_read')).toEqual([{ path: '/data/editor-logs/new.log' }]);
    expect([...choice().options].map((option) => option.textContent)).toEqual(['Choose a log', 'new.log · 1.5 KB', 'old.log · 2.0 KB']);
    expect(rows().map((row) => row.textContent)).toEqual(['1Starting', '2Build failed.', '3Errors listed: none', '4NullReferenceException thrown', '5 ']);
    expect(rows().map((row) => row.className)).toEqual(['', 'log-error', '', '', '']);
    expect(tools()).toContain('Recent output · 5 matching lines');

    await search('FAILED');
    expect(rows().map((row) => row.textContent)).toEqual(['2Build failed.']);
    expect(tools()).toContain('Recent output · 1 matching line');
  });

  it('offers a launch log that does not exist yet and shows it once Unity created it', async () => {
    let created = false;
    const shell = installShell({
      diagnostics_logs: () => [file('other.log')],
      diagnostics_read: (args) => (created ? text('Unity started', { path: args.path as string }) : text('', { ready: false })),
    });
    await render(<LogsView initialPath="/data/editor-logs/p-1.log" onClose={() => {}} />);
    await waitFor(() => byTestId('log-waiting'));
    expect(choice().value).toBe('/data/editor-logs/p-1.log');
    expect([...choice().options].map((option) => option.value)).toEqual(['', '/data/editor-logs/p-1.log', '/data/editor-logs/other.log']);
    expect(byTestId('log-waiting')?.textContent).toBe('Waiting for Unity to create this log…');

    created = true;
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    await waitFor(() => rows().length > 0);
    expect(rows()[0].textContent).toBe('1Unity started');
    expect(shell.commands('diagnostics_read')).toHaveLength(2);
  });

  it('renders the last 1,500 of 2,000 matching lines with their own numbers', async () => {
    const body = Array.from({ length: 2000 }, (_, i) => `line ${i + 1}`).join('\n');
    installShell({ diagnostics_logs: () => [file('big.log')], diagnostics_read: () => text(body, { truncated: true }) });
    await render(<LogsView initialPath={null} onClose={() => {}} />);
    await waitFor(() => rows().length > 0);
    await search('line');
    expect(tools()).toContain('Last 1 MB of output · 2000 matching lines');
    expect(rows()).toHaveLength(1500);
    expect(rows()[0].textContent).toBe('501line 501');
    expect(rows()[1499].textContent).toBe('2000line 2000');
  });

  it('keeps reading after a failure and stops when no log is chosen', async () => {
    let fail = true;
    const shell = installShell({
      diagnostics_logs: () => [file('a.log')],
      diagnostics_read: () => {
        if (fail) throw { code: 'log_path', message: 'Only Quenlow’s own editor and operation logs can be read here.' };
        return text('fine');
      },
    });
    await render(<LogsView initialPath={null} onClose={() => {}} />);
    const alert = await waitFor(() => document.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe('Only Quenlow’s own editor and operation logs can be read here.');
    fail = false;
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    await waitFor(() => rows().length > 0);
    expect(document.querySelector('[role="alert"]')).toBeNull();

    await choose('');
    const reads = shell.commands('diagnostics_read').length;
    await act(async () => {
      vi.advanceTimersByTime(6000);
    });
    await settle();
    expect(shell.commands('diagnostics_read')).toHaveLength(reads);
    expect(byTestId('log-output')).toBeNull();
    expect(byTestId('log-search')).toBeNull();
  });
});

describe('error lines', () => {
  it.each([
    ['Build failed.', true],
    ['ERROR: missing', true],
    ['System.Exception: boom', true],
    ['(failed)', true],
    ['failedToLoad', false],
    ['No errors', false],
    ['Exceptional', false],
  ])('%j is an error line: %s', (line, expected) => {
    expect(isErrorLine(line)).toBe(expected);
  });
});
