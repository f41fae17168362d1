// The user's collections: create one, rename or recolour one, or remove one
// after a confirmation (its projects stay in the library).
import { useState } from 'react';
import { api } from '../api';
import { Sheet } from '../Sheet';
import type { Collection } from '../types/library';

export interface CollectionsDialogProps {
  collections: Collection[];
  pending: boolean;
  onClose: () => void;
  run: (action: () => Promise<string | undefined>) => void;
}

const NEW_COLOR = '#7c5cff';

export function CollectionsDialog({ collections, pending, onClose, run }: CollectionsDialogProps) {
  // null: the form creates a collection; an id: it edits that one.
  const [editingId, setEditingId] = useState<string | null>(null);
  const [removingId, setRemovingId] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [color, setColor] = useState(NEW_COLOR);
  const editing = collections.find((collection) => collection.id === editingId) ?? null;

  const startEdit = (collection: Collection) => {
    setRemovingId(null);
    setEditingId(collection.id);
    setName(collection.name);
    setColor(collection.color);
  };
  const resetForm = () => {
    setEditingId(null);
    setName('');
    setColor(NEW_COLOR);
  };

  return (
    <Sheet open title="Collections" description="Group projects by what they are for." onClose={onClose} busy={pending} testId="collections-dialog">
      <ul className="collection-list">
        {collections.map((collection) =>
          removingId === collection.id ? (
            <li key={collection.id} className="collection-confirm" data-testid="collection-entry" role="group" aria-label={`Remove ${collection.name}?`}>
              <span>
                Remove <strong>{collection.name}</strong>? Its projects stay in your library.
              </span>
              <button
                type="button"
                className="primary danger"
                data-testid="collection-remove-confirm"
                disabled={pending}
                onClick={() =>
                  run(async () => {
                    await api.removeCollection(collection.id);
                    setRemovingId(null);
                    if (editingId === collection.id) resetForm();
                    return undefined;
                  })
                }
              >
                Remove collection
              </button>
              <button type="button" className="text-button" data-testid="collection-remove-keep" disabled={pending} onClick={() => setRemovingId(null)}>
                Keep
              </button>
            </li>
          ) : (
            <li key={collection.id} data-testid="collection-entry" data-collection-id={collection.id}>
              <span className="collection-swatch" style={{ background: collection.color }} aria-hidden="true" />
              <span className="collection-name">{collection.name}</span>
              <button
                type="button"
                className="text-button"
                aria-label={`Edit ${collection.name}`}
                data-testid="collection-edit"
                disabled={pending}
                onClick={() => startEdit(collection)}
              >
                Edit
              </button>
              <button
                type="button"
                className="text-button"
                aria-label={`Remove ${collection.name}`}
                data-testid="collection-remove"
                disabled={pending}
                onClick={() => setRemovingId(collection.id)}
              >
                Remove
              </button>
            </li>
          ),
        )}
      </ul>
      <form
        className="collection-form"
        data-testid="collection-form"
        onSubmit={(event) => {
          event.preventDefault();
          const id = editing?.id ?? null;
          run(async () => {
            await api.collection(name, color, id);
            resetForm();
            return undefined;
          });
        }}
      >
        <h3>{editing ? `Edit ${editing.name}` : 'New collection'}</h3>
        <label>
          Collection name
          <input type="text" data-testid="collection-name" value={name} maxLength={80} onChange={(event) => setName(event.target.value)} />
        </label>
        <label>
          Color
          <input type="color" data-testid="collection-color" value={color} onChange={(event) => setColor(event.target.value)} />
        </label>
        <div className="form-actions">
          {editing ? (
            <button type="button" className="text-button" data-testid="collection-edit-cancel" disabled={pending} onClick={resetForm}>
              Cancel
            </button>
          ) : null}
          <button type="submit" className="primary" data-testid="collection-create" disabled={pending || name.trim() === ''}>
            {editing ? 'Save' : 'Create'}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
