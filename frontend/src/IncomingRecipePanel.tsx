// The recipe item of the inbox: previews what importing the file would add
// (resolved against the library), then imports exactly what was shown by
// handing the preview's fingerprint back.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from './api';
import { Icon } from './Icon';
import type { RecipeImportPreview } from './types/recipes';

export interface IncomingRecipePanelProps {
  path: string;
  onBusyChange: (busy: boolean) => void;
  /** Dismisses the item and reloads once the recipe is imported. */
  onHandled: () => Promise<void>;
}

function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function IncomingRecipePanel({ path, onBusyChange, onHandled }: IncomingRecipePanelProps) {
  const [preview, setPreview] = useState<RecipeImportPreview | null>(null);
  const [error, setError] = useState('');
  const [importing, setImporting] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    api.previewRecipeImport(path).then(
      (answer) => {
        if (alive.current) setPreview(answer);
      },
      (failure) => {
        if (alive.current) setError(errorText(failure));
      },
    );
    return () => {
      alive.current = false;
    };
  }, [path]);

  const importChecked = async () => {
    if (!preview) return;
    setImporting(true);
    onBusyChange(true);
    setError('');
    try {
      await api.importRecipeChecked(path, preview.fingerprint);
      if (alive.current) await onHandled();
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    } finally {
      if (alive.current) setImporting(false);
      onBusyChange(false);
    }
  };

  if (!preview) {
    return (
      <div className="incoming-recipe" data-testid="incoming-recipe">
        {error ? (
          <p className="form-error" role="alert" data-testid="incoming-recipe-error">
            {error}
          </p>
        ) : (
          <p className="muted" role="status">
            Reading the recipe…
          </p>
        )}
      </div>
    );
  }

  const { recipe, resolved } = preview;
  const packages = Object.entries(resolved.packages);
  return (
    <div className="incoming-recipe" data-testid="incoming-recipe">
      <p className="eyebrow">IMPORT TEMPLATE</p>
      <h3 data-testid="incoming-recipe-name">{recipe.name}</h3>
      <p>{recipe.description !== '' ? recipe.description : 'Imported project template.'}</p>
      <p className="muted" data-testid="incoming-recipe-chain">
        {resolved.chain.join(' → ')}
      </p>
      <div className="incoming-recipe-facts" data-testid="incoming-recipe-facts">
        <span>{counted(packages.length, 'package requirement')}</span>
        <span>{counted(resolved.assets.length, 'asset reference')}</span>
        <span>Unity {resolved.exactEditor ?? resolved.unityRange}</span>
      </div>
      {packages.map(([id, range]) => (
        <div className="incoming-package-rule" key={id} data-testid="incoming-package-rule">
          <Icon name="archive" size={14} />
          <code>{id}</code>
          <span>{range}</span>
        </div>
      ))}
      {/* What a later workspace creation would import or copy, shown before any of it can run. */}
      {resolved.assets.map((asset) => (
        <div className="incoming-package-rule" key={asset} data-testid="incoming-asset-reference">
          <Icon name="folder" size={14} />
          <code>{asset}</code>
        </div>
      ))}
      {resolved.sourceProject !== null ? (
        <div className="incoming-package-rule" data-testid="incoming-source-project">
          <Icon name="unity" size={14} />
          <span>Starts as a copy of</span>
          <code>{resolved.sourceProject}</code>
        </div>
      ) : null}
      {resolved.warnings.map((warning) => (
        <p className="review-warning" key={warning}>
          <Icon name="warning" size={14} /> {warning}
        </p>
      ))}
      <p className="review-note">
        Asset and template folders remain local references. Importing this recipe adds its definition; Unity runs only when you create a
        workspace.
      </p>
      {error ? (
        <p className="form-error" role="alert" data-testid="incoming-recipe-error">
          {error}
        </p>
      ) : null}
      <button
        type="button"
        className="primary"
        data-testid="incoming-recipe-import"
        disabled={importing}
        onClick={() => void importChecked()}
      >
        Import template
      </button>
    </div>
  );
}
