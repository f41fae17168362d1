// Shows the first waiting inbox item and lets the user act on it, dismiss it
// or keep it for later. A source link opens the add-source form, a recipe
// file its import review and a source list the review of its sources.
import { useState } from 'react';
import { errorText } from './api';
import { Icon } from './Icon';
import { IncomingRecipePanel } from './IncomingRecipePanel';
import { Sheet } from './Sheet';
import { localDateTime } from './LibraryRecovery';
import { SourceAddForm } from './SourceAddForm';
import { SourceListReview } from './SourceListReview';
import type { Incoming } from './types/inbox';

export interface InboxItemDialogProps {
  item: Incoming;
  count: number;
  onClose: () => void;
  /** Dismisses this item and reloads; rejects when the dismissal failed. */
  onHandled: () => Promise<void>;
  onChanged: () => unknown;
}

type Panel = { kind: 'source'; url: string; headers: Record<string, string> } | { kind: 'recipe' | 'sources'; path: string } | null;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The panel an item can show, or null when its data cannot be used. */
export function usablePanel(item: Incoming): Panel {
  const data = isObject(item.data) ? item.data : {};
  if (item.kind === 'source') {
    const headers = data.headers;
    if (typeof data.url !== 'string' || !isObject(headers)) return null;
    if (!Object.values(headers).every((value) => typeof value === 'string')) return null;
    return { kind: 'source', url: data.url, headers: headers as Record<string, string> };
  }
  if (item.kind === 'recipe' || item.kind === 'sources') {
    return typeof data.path === 'string' ? { kind: item.kind, path: data.path } : null;
  }
  return null;
}

const UNREADABLE = 'This inbox item could not be read. You can dismiss it and open the original file again.';

export function InboxItemDialog({ item, count, onClose, onHandled, onChanged }: InboxItemDialogProps) {
  const [error, setError] = useState('');
  const [dismissing, setDismissing] = useState(false);
  const [formBusy, setFormBusy] = useState(false);
  const panel = usablePanel(item);
  const title = item.kind === 'source' ? 'Add package source?' : 'Import companion file?';
  const description = `${count} ${count === 1 ? 'item' : 'items'} waiting. Review the source before adding it to Quenlow.`;

  const dismiss = async () => {
    setError('');
    setDismissing(true);
    try {
      await onHandled();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setDismissing(false);
    }
  };

  return (
    <Sheet open title={title} description={description} onClose={onClose} busy={formBusy} testId="inbox-dialog">
      <div className="inbox-item-title">
        <Icon name="inbox" size={20} />
        <div>
          <strong data-testid="inbox-item-label">{item.label}</strong>
          <p className="muted">{localDateTime(item.receivedAt)}</p>
        </div>
      </div>
      {panel?.kind === 'source' ? (
        <SourceAddForm
          initialSource={panel.url}
          initialHeaders={panel.headers}
          onBusyChange={setFormBusy}
          onAdded={async () => {
            try {
              await onHandled();
            } catch (failure) {
              setError(errorText(failure));
            }
          }}
        />
      ) : panel?.kind === 'recipe' ? (
        <IncomingRecipePanel path={panel.path} onBusyChange={setFormBusy} onHandled={onHandled} />
      ) : panel?.kind === 'sources' ? (
        <SourceListReview path={panel.path} onBusyChange={setFormBusy} onHandled={onHandled} onChanged={onChanged} />
      ) : (
        <p className="form-error" role="alert" data-testid="inbox-item-error">
          {item.error ? item.error : UNREADABLE}
        </p>
      )}
      {error ? (
        <p className="form-error" role="alert" data-testid="inbox-dismiss-error">
          {error}
        </p>
      ) : null}
      <div className="inbox-footer">
        <button type="button" className="text-button" data-testid="inbox-dismiss" disabled={dismissing || formBusy} onClick={() => void dismiss()}>
          Dismiss this item
        </button>
        <button type="button" className="text-button" data-testid="inbox-later" disabled={formBusy} onClick={onClose}>
          Review later
        </button>
      </div>
    </Sheet>
  );
}
