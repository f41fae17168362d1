// What arrived from outside (a link or a file) and waits for review.

export interface Incoming {
  id: string;
  receivedAt: string;
  kind: string;
  label: string;
  data: unknown;
  error?: string | null;
}
