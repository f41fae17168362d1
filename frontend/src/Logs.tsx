// Stand-in for the Logs view until editor and operation logs can be read here.
import { Sheet } from './Sheet';

export function LogsView({ initialPath, onClose }: { initialPath: string | null; onClose: () => void }) {
  return (
    <Sheet open title="Logs" description="Unity editor and operation logs." onClose={onClose} testId="logs-dialog">
      {initialPath ? (
        <p>
          <code>{initialPath}</code>
        </p>
      ) : null}
      <p className="review-note">Reading logs inside Quenlow is not available in this version yet.</p>
    </Sheet>
  );
}
