// The Logs view: the captured Unity logs of the data directory, the end of the
// chosen one re-read while the dialog is open, and a line filter.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api, errorText } from './api';
import { FormError } from './components/FormError';
import { Icon } from './Icon';
import { localDateTime } from './LibraryRecovery';
import { Sheet } from './Sheet';
import type { LogFile, LogText } from './types/diagnostics';
import { shortPath } from './projectSettings';

// The log picker writes every size in KB, one decimal.
function logSize(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

export const LOG_REFRESH_MS = 2000;
export const LOG_LINES_SHOWN = 1500;

export interface LogLine {
  number: number;
  text: string;
}

/** The text cut at each line feed, numbered from 1; the line feed that ends the file starts no line. */
export function logLines(text: string): LogLine[] {
  if (text === '') return [];
  const body = text.endsWith('\n') ? text.slice(0, -1) : text;
  return body.split('\n').map((line, index) => ({ number: index + 1, text: line }));
}

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const LAUNCH_LOG = new RegExp(`^(${UUID})-${UUID}\\.log$`, 'i');
const BATCH_LOG = new RegExp(`^batch-${UUID}(\\.console)?\\.log$`, 'i');

/**
 * The entry of a log in the choice: what wrote it (the workspace of a launch
 * log, or a batch run), when it last changed, and its size. A file named
 * otherwise keeps its file name.
 */
export function logEntryText(file: LogFile, projects: { id: string; name: string }[]): string {
  let owner = file.name;
  const launch = LAUNCH_LOG.exec(file.name);
  const batch = BATCH_LOG.exec(file.name);
  if (launch) owner = projects.find((project) => project.id === launch[1])?.name ?? 'Removed workspace';
  else if (batch) owner = batch[1] ? 'Unity batch run, console' : 'Unity batch run';
  const when = file.modifiedAt ? localDateTime(file.modifiedAt) : null;
  return [owner, when, logSize(file.bytes)].filter(Boolean).join(' · ');
}

/** Lines whose lower-case text holds the lower-case search (all when it is empty). */
export function matchingLines(lines: LogLine[], search: string): LogLine[] {
  if (!search) return lines;
  const needle = search.toLowerCase();
  return lines.filter((line) => line.text.toLowerCase().includes(needle));
}

/** One of the whole words "error", "exception" or "failed", in any case. */
export function isErrorLine(text: string): boolean {
  return /(^|[^\p{L}\p{N}_])(error|exception|failed)(?![\p{L}\p{N}_])/iu.test(text);
}

export interface LogsViewProps {
  initialPath: string | null;
  onClose: () => void;
  /** The library's workspaces, to name the launch logs. */
  projects?: { id: string; name: string }[];
}

// Within this many pixels of the end, the output counts as scrolled to the bottom.
const BOTTOM_SLACK = 8;

export function LogsView({ initialPath, onClose, projects = [] }: LogsViewProps) {
  const [logs, setLogs] = useState<LogFile[]>([]);
  const [chosen, setChosen] = useState<string>(initialPath ?? '');
  const [log, setLog] = useState<LogText | null>(null);
  const [search, setSearch] = useState('');
  const [error, setError] = useState('');
  // A failed "Show log in folder" is kept apart from the reads: the next good
  // read must not wipe it before the user has seen it.
  const [revealError, setRevealError] = useState('');
  const [revealFailures, setRevealFailures] = useState(0);
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;

  // The listing, again whenever the view is asked to open another log.
  useEffect(() => {
    let alive = true;
    setChosen(initialPath ?? '');
    api
      .logs()
      .then((list) => {
        if (!alive) return;
        setLogs(list);
        if (!initialPath && list.length > 0) setChosen(list[0].path);
      })
      .catch((failure) => {
        if (alive) setError(errorText(failure));
      });
    return () => {
      alive = false;
    };
  }, [initialPath]);

  // The chosen log: read at once, then every 2 s while it stays chosen.
  useEffect(() => {
    setLog(null);
    setRevealError('');
    if (!chosen) return;
    let alive = true;
    const read = () => {
      api
        .readLog(chosen)
        .then((answer) => {
          if (!alive) return;
          setLog(answer);
          setError('');
        })
        .catch((failure) => {
          if (alive) setError(errorText(failure));
        });
    };
    read();
    const timer = window.setInterval(read, LOG_REFRESH_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [chosen]);

  const lines = useMemo(() => logLines(log?.text ?? ''), [log]);
  const matching = useMemo(() => matchingLines(lines, search), [lines, search]);
  const shown = useMemo(() => matching.slice(-LOG_LINES_SHOWN), [matching]);

  // New lines scroll into view while the reader sits at the bottom; a
  // reader who scrolled up to look at something stays where they are.
  const outputRef = useRef<HTMLOListElement | null>(null);
  const atBottom = useRef(true);
  useEffect(() => {
    atBottom.current = true;
  }, [chosen]);
  useLayoutEffect(() => {
    const output = outputRef.current;
    if (output && atBottom.current) output.scrollTop = output.scrollHeight;
  }, [shown]);

  const refresh = () => {
    if (!chosen) return;
    const path = chosen;
    // An answer for a log no longer chosen is dropped.
    api
      .readLog(path)
      .then((answer) => {
        if (chosenRef.current !== path) return;
        setLog(answer);
        setError('');
      })
      .catch((failure) => {
        if (chosenRef.current === path) setError(errorText(failure));
      });
  };
  const reveal = () => {
    const path = chosen;
    api.reveal(path).then(
      () => {
        if (chosenRef.current === path) setRevealError('');
      },
      (failure) => {
        if (chosenRef.current !== path) return;
        setRevealError(errorText(failure));
        setRevealFailures((count) => count + 1);
      },
    );
  };

  const listed = logs.some((file) => file.path === initialPath);
  const count = matching.length;
  return (
    <Sheet
      open
      title="Logs"
      description="Unity output and batch logs, kept on this computer. Recent output refreshes while this window is open."
      onClose={onClose}
      testId="logs-dialog"
    >
      <div className="log-book">
        <label>
          Log file
          <select data-testid="log-choice" value={chosen} onChange={(event) => setChosen(event.target.value)}>
            <option value="">Choose a log</option>
            {initialPath && !listed ? (
              <option value={initialPath} title={initialPath}>
                {shortPath(initialPath)}
              </option>
            ) : null}
            {logs.map((file) => (
              <option key={file.path} value={file.path} title={file.name}>
                {logEntryText(file, projects)}
              </option>
            ))}
          </select>
        </label>

        {logs.length === 0 && !initialPath ? (
          <div className="shelf-empty" data-testid="logs-empty">
            <Icon name="logs" />
            <p>No Unity logs yet. Logs appear after starting an editor or running a Unity operation.</p>
          </div>
        ) : null}

        {chosen ? (
          <>
            <label className="search-field">
              <Icon name="search" />
              <input
                type="search"
                aria-label="Search log text"
                placeholder="Find an error or a moment…"
                data-testid="log-search"
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
            </label>
            <div className="log-tools" data-testid="log-tools">
              <span>
                {log?.truncated ? 'Last 1 MB of output' : 'Recent output'} · {count} matching line{count === 1 ? '' : 's'}
              </span>
              <button type="button" className="icon-button" aria-label="Refresh log" title="Refresh log" onClick={refresh}>
                <Icon name="refresh" />
              </button>
              <button type="button" className="icon-button" aria-label="Show log in folder" title="Show log in folder" onClick={reveal}>
                <Icon name="folder" />
              </button>
            </div>
            <FormError error={revealError} attempt={revealFailures} testId="log-reveal-error" />
            {log?.ready ? (
              <ol
                className="log-output"
                aria-label="Unity log output"
                data-testid="log-output"
                ref={outputRef}
                onScroll={(event) => {
                  const output = event.currentTarget;
                  atBottom.current = output.scrollHeight - output.scrollTop - output.clientHeight <= BOTTOM_SLACK;
                }}
              >
                {shown.map((line) => (
                  <li key={line.number} className={isErrorLine(line.text) ? 'log-error' : undefined}>
                    <span>{line.number}</span>
                    <code>{line.text === '' ? ' ' : line.text}</code>
                  </li>
                ))}
              </ol>
            ) : (
              <p className="muted" data-testid="log-waiting">
                Waiting for Unity to create this log…
              </p>
            )}
            <p className="field-help">Showing up to 1,500 matching lines. The complete file is available in its folder.</p>
          </>
        ) : null}

        {error ? (
          <p className="inline-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </Sheet>
  );
}
