// The user's collections: create one with a name and colour, or remove one
// (its projects stay in the library).
import { useState } from 'react';
import { api } from '../api';
import { Sheet } from '../Sheet';
import type { Collection } from './ProjectLibrary';

export interface CollectionsDialogProps {
  collections: Collection[];
  pending: boolean;
  onClose: () => void;
  run: (action: () => Promise<string | undefined>) => void;
}

export function CollectionsDialog({ collections, pending, onClose, run }: CollectionsDialogProps) {
  const [name, setName] = useState('');
  const [color, setColor] = useState('#7c5cff');
  return (
    <Sheet open title="Collections" description="Group projects by what they are for." onClose={onClose} busy={pending} testId="collections-dialog">
      <ul className="collection-list">
        {collections.map((collection) => (
          <li key={collection.id} data-testid="collection-entry">
            <span className="collection-swatch" style={{ background: collection.color }} aria-hidden="true" />
            <span>{collection.name}</span>
            <button
              type="button"
              className="text-button"
              aria-label={`Remove ${collection.name}`}
              disabled={pending}
              onClick={() => run(async () => void (await api.removeCollection(collection.id)))}
            >
              Remove
            </button>
          </li>
        ))}
      </ul>
      <form
        className="collection-form"
        onSubmit={(event) => {
          event.preventDefault();
          run(async () => {
            await api.collection(name, color);
            setName('');
            return undefined;
          });
        }}
      >
        <input aria-label="Collection name" data-testid="collection-name" value={name} maxLength={80} onChange={(event) => setName(event.target.value)} />
        <input aria-label="Collection color" type="color" value={color} onChange={(event) => setColor(event.target.value)} />
        <button type="submit" className="primary" data-testid="collection-create" disabled={pending || name.trim() === ''}>
          Create
        </button>
      </form>
    </Sheet>
  );
}
