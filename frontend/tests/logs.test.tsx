import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isErrorLine, logEntryText, logLines, LogsView } from '../src/Logs';
import type { LogFile, LogText } from '../src/types/diagnostics';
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
    expect([...choice().options].map((option) => option.textContent?.replace(/ · .* · /, ' · '))).toEqual([
      'Choose a log',
      'new.log · 1.5 KB',
      'old.log · 2.0 KB',
    ]);
    // The line feed that ends the file starts no line of its own.
    expect(rows().map((row) => row.textContent)).toEqual(['1Starting', '2Build failed.', '3Errors listed: none', '4NullReferenceException thrown']);
    expect(rows().map((row) => row.className)).toEqual(['', 'log-error', '', '']);
    expect(tools()).toContain('Recent output · 4 matching lines');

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

  it('names each log by what wrote it and when', () => {
    const workspace = '0b3a7d4e-1f2a-4c3b-8d9e-0a1b2c3d4e5f';
    const session = 'a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d';
    const projects = [{ id: workspace, name: 'Luna' }];
    const entry = (name: string) => logEntryText({ ...file(name), modifiedAt: null }, projects);
    expect(entry(`${workspace}-${session}.log`)).toBe('Luna · 2.0 KB');
    expect(entry(`${session}-${workspace}.log`)).toBe('Removed workspace · 2.0 KB');
    expect(entry(`batch-${session}.log`)).toBe('Unity batch run · 2.0 KB');
    expect(entry(`batch-${session}.console.log`)).toBe('Unity batch run, console · 2.0 KB');
    expect(entry('notes.log')).toBe('notes.log · 2.0 KB');
    expect(logEntryText(file('notes.log'), projects)).toMatch(/^notes\.log · .*2024.* · 2\.0 KB$/);
  });

  it('counts lines without the final line feed, and an empty log as none', () => {
    expect(logLines('')).toEqual([]);
    expect(logLines('\n')).toEqual([{ number: 1, text: '' }]);
    expect(logLines('a\n\nb').map((line) => line.text)).toEqual(['a', '', 'b']);
  });

  it('follows new lines while at the bottom, and stays put once scrolled up', async () => {
    let body = 'one\n';
    installShell({ diagnostics_logs: () => [file('live.log')], diagnostics_read: () => text(body) });
    await render(<LogsView initialPath={null} onClose={() => {}} />);
    await waitFor(() => rows().length > 0);
    const output = byTestId<HTMLOListElement>('log-output')!;
    // jsdom lays nothing out: give the list a height and a scroll position of its own.
    let height = 1000;
    Object.defineProperty(output, 'scrollHeight', { get: () => height });
    Object.defineProperty(output, 'clientHeight', { get: () => 100 });
    Object.defineProperty(output, 'scrollTop', { value: 900, writable: true });
    const grow = async (line: string) => {
      body += `${line}\n`;
      height += 100;
      await act(async () => {
        vi.advanceTimersByTime(2000);
      });
      await waitFor(() => rows().some((row) => row.textContent?.endsWith(line)));
    };

    await grow('two');
    expect(output.scrollTop).toBe(1100);
    output.scrollTop = 200;
    output.dispatchEvent(new Event('scroll'));
    await grow('three');
    expect(output.scrollTop).toBe(200);
  });
});
