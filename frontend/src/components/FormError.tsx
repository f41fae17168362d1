// The one error line of a form or panel: nothing when there is no text.
export function FormError({ text, testId }: { text: string; testId?: string }) {
  if (!text) return null;
  return (
    <p className="form-error" role="alert" data-testid={testId}>
      {text}
    </p>
  );
}
