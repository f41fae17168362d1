// The request-header rows of a source (add and edit forms alike): a name, a
// masked value and a delete button per row, then "Add a header". Controls are
// named "<prefix> n name", "<prefix> n value" and "<remove> n".
import { Icon } from '../Icon';

export interface HeaderRow {
  name: string;
  value: string;
}

export interface HeaderRowsProps {
  rows: HeaderRow[];
  busy: boolean;
  /** "Header" in the add form, "Edit header" in the edit form. */
  prefix: string;
  /** "Delete header" in the add form, "Remove header" in the edit form. */
  remove: string;
  /** Every edit, removal and addition goes through here. `kept` is true for an added empty row. */
  onChange: (rows: HeaderRow[], kept: boolean) => void;
}

export function HeaderRows({ rows, busy, prefix, remove, onChange }: HeaderRowsProps) {
  const edit = (index: number, change: Partial<HeaderRow>) =>
    onChange(
      rows.map((row, i) => (i === index ? { ...row, ...change } : row)),
      false,
    );
  return (
    <>
      {rows.map((row, index) => (
        <div className="header-input" key={index}>
          <input
            aria-label={`${prefix} ${index + 1} name`}
            placeholder="Authorization"
            value={row.name}
            disabled={busy}
            onChange={(event) => edit(index, { name: event.target.value })}
          />
          <input
            type="password"
            aria-label={`${prefix} ${index + 1} value`}
            placeholder="Header value"
            autoComplete="off"
            value={row.value}
            disabled={busy}
            onChange={(event) => edit(index, { value: event.target.value })}
          />
          <button
            type="button"
            className="icon-button"
            aria-label={`${remove} ${index + 1}`}
            title={`${remove} ${index + 1}`}
            disabled={busy}
            onClick={() =>
              onChange(
                rows.filter((_, i) => i !== index),
                false,
              )
            }
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
      <button type="button" className="text-button" disabled={busy} onClick={() => onChange([...rows, { name: '', value: '' }], true)}>
        Add a header
      </button>
    </>
  );
}
