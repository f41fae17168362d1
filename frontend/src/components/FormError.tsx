// The error line of a form, panel or page. Renders nothing without an error.
// A new error scrolls itself into view, so a failure of a button far from
// where the text sits is never left out of sight; its line breaks are kept.
import { useEffect, useRef } from 'react';
import { Spinner } from '../Icon';

export interface FormErrorProps {
  error: string | null | undefined;
  testId?: string;
  /** False where the text sits behind an open dialog that shows it too. */
  reveal?: boolean;
}

export function FormError({ error, testId, reveal = true }: FormErrorProps) {
  const ref = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (error && reveal) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [error, reveal]);
  if (!error) return null;
  return (
    <p ref={ref} className="form-error" role="alert" data-testid={testId}>
      {error}
    </p>
  );
}

/** The busy line beside an error: a spinner and what is running. */
export function BusyLine({ text, testId }: { text: string | null | undefined; testId?: string }) {
  if (!text) return null;
  return (
    <p className="muted busy-line" role="status" data-testid={testId}>
      <Spinner /> {text}
    </p>
  );
}
